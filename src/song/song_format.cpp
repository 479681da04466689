// The formatter, line by line:
// - a record: its columns as the text form writes them, then its comment;
// - a header or track line: its words one blank apart, then its comment; a line that holds a
//   name (title, artist, comment, track) keeps its words as they are;
// - a comment line: as it is, without trailing blanks;
// - blank lines: at most one in a row, one before each track block, none at the ends.
#include "song/song_format.h"

#include <cctype>
#include <map>
#include <sstream>

namespace {

bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string trimmed(const std::string& text) {
    size_t first = 0, last = text.size();
    while (first < last && blank(text[first])) ++first;
    while (last > first && blank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// Where a line's comment starts (a '#' at the start of a word), or npos.
size_t commentStart(const std::string& line) {
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] == '#' && (i == 0 || blank(line[i - 1]))) return i;
    return std::string::npos;
}

}  // namespace

std::string formattedSongText(const std::string& text, const SongImage& image, const SongTextLines& lines) {
    std::map<int, std::pair<int, size_t>> records;  // line: track, record
    for (size_t t = 0; t < lines.recordLines.size(); ++t)
        for (size_t i = 0; i < lines.recordLines[t].size(); ++i)
            records[lines.recordLines[t][i]] = {static_cast<int>(t), i};

    std::string out;
    bool pendingBlank = false, lastComment = false;
    int number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        std::string content = trimmed(line);
        if (content.empty()) {
            pendingBlank = !out.empty();
            continue;
        }
        size_t hash = commentStart(content);
        std::string code = trimmed(content.substr(0, hash == std::string::npos ? content.size() : hash));
        std::string comment = hash == std::string::npos ? "" : content.substr(hash);
        std::string formatted;
        auto found = records.find(number);
        std::istringstream words(code);
        std::string first;
        words >> first;
        if (code.empty()) {
            formatted = comment;
        } else if (found != records.end()) {
            const auto& [t, i] = found->second;
            formatted = songRecordText(image.tracks[static_cast<size_t>(t)].records[i], isMelodicTrack(t));
            if (!comment.empty()) formatted += "  " + comment;
        } else if (first == "title" || first == "artist" || first == "comment" || first == "track") {
            formatted = content;  // a name may hold any blanks, quotes and '#'
            if (first == "track") pendingBlank = pendingBlank || (!out.empty() && !lastComment);
        } else {
            for (std::string word = first; !word.empty(); word.clear(), words >> word)
                formatted += (formatted.empty() ? "" : " ") + word;
            if (!comment.empty()) formatted += "  " + comment;
        }
        if (pendingBlank) out += "\n";
        pendingBlank = false;
        lastComment = code.empty();
        out += formatted + "\n";
    }
    return out;
}
