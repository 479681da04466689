// The song file image and its text form. The text is line based:
//
//   wait 125                  tick length in milliseconds
//   loop 64 1088              loop start and loop end ticks
//   ignored 00 00 00 00 00 00 00 00   the eight header bytes the player ignores (optional)
//   trailing 01 02 ...        bytes after the last block (optional, may repeat)
//   track 3                   starts the block of track 3; then, in any order:
//   instrument 12             waveform (tracks 0-7) or drum slot (tracks 8-15)
//   fine-tune 0               thousandths of a semitone
//   mode long | short | N     note mode byte: long = 0, short = 1
//   0 C4 4 200 6              a record: tick, key, length, volume, pan
//
// A word starting with '#' starts a comment. '-' stands for 255 (no change) in the record
// columns, and a tick written +N is N after the track's previous record.
#include "song/song_text.h"

#include <cstdio>
#include <sstream>

namespace {

constexpr const char* NoteNames[12] = {"C", "C#", "D", "D#", "E", "F",
                                       "F#", "G", "G#", "A", "A#", "B"};
// C0 is 11 semitones below key 0 (B0), so key = semitones above C0 - 11.
constexpr int KeyOfC0 = -11;

// ---- reading the text ----

enum class Directive { None, Header, Track, Setting };

Directive directiveOf(const std::string& word) {
    struct Entry {
        const char* word;
        Directive kind;
    };
    static constexpr Entry Directives[] = {
        {"wait", Directive::Header},         {"loop", Directive::Header},
        {"ignored", Directive::Header},      {"trailing", Directive::Header},
        {"track", Directive::Track},         {"instrument", Directive::Setting},
        {"fine-tune", Directive::Setting},   {"mode", Directive::Setting},
    };
    for (const Entry& e : Directives)
        if (word == e.word) return e.kind;
    return Directive::None;
}

struct Parser {
    SongImage& image;
    TextError& error;
    int lineNumber = 0;
    int currentTrack = -1;
    bool seenWait = false, seenLoop = false, seenIgnored = false;
    std::array<bool, 16> seenTrack{};
    std::array<unsigned, 16> seenSettings{};  // bit 0 instrument, 1 fine-tune, 2 mode
    uint32_t previousTick = 0;

    bool fail(const std::string& message) {
        error.line = lineNumber;
        error.message = message;
        return false;
    }

    // A whole word as a decimal integer within [low, high].
    bool integer(const std::string& word, long long low, long long high, const char* what,
                 long long& value) {
        size_t i = 0;
        bool negative = false;
        if (i < word.size() && (word[i] == '-' || word[i] == '+')) negative = word[i++] == '-';
        if (i == word.size()) return fail(std::string(what) + " '" + word + "' is not a number");
        long long v = 0;
        for (; i < word.size(); ++i) {
            if (word[i] < '0' || word[i] > '9')
                return fail(std::string(what) + " '" + word + "' is not a number");
            v = v * 10 + (word[i] - '0');
            if (v > 1LL << 40) break;  // far out of any range; stop before it could overflow
        }
        if (negative) v = -v;
        if (v < low || v > high)
            return fail(std::string(what) + " " + word + " is out of range (" +
                        std::to_string(low) + " to " + std::to_string(high) + ")");
        value = v;
        return true;
    }

    bool hexByte(const std::string& word, uint8_t& value) {
        auto digit = [](char c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        if (word.size() != 2 || digit(word[0]) < 0 || digit(word[1]) < 0)
            return fail("'" + word + "' is not a byte in hexadecimal (00 to ff)");
        value = static_cast<uint8_t>(digit(word[0]) * 16 + digit(word[1]));
        return true;
    }

    // A record column that may be '-' for 255.
    bool byteColumn(const std::string& word, const char* what, uint8_t& value) {
        if (word == "-") {
            value = 255;
            return true;
        }
        long long v;
        if (!integer(word, 0, 255, what, v)) return false;
        value = static_cast<uint8_t>(v);
        return true;
    }

    bool key(const std::string& word, uint8_t& value) {
        if (word == "-") {
            value = 255;
            return true;
        }
        if (!word.empty() && word[0] >= '0' && word[0] <= '9') return byteColumn(word, "key", value);
        int k = keyFromName(word);
        if (k < 0)
            return fail("key '" + word + "' is neither a note name (B0 to C#22, A4 is 46) "
                        "nor a number 0 to 255");
        value = static_cast<uint8_t>(k);
        return true;
    }

    bool arguments(const std::vector<std::string>& words, size_t count) {
        if (words.size() == count + 1) return true;
        return fail("'" + words[0] + "' takes " + std::to_string(count) +
                    (count == 1 ? " value" : " values") + ", not " +
                    std::to_string(words.size() - 1));
    }

    bool headerLine(const std::vector<std::string>& words) {
        const std::string& word = words[0];
        if (currentTrack >= 0) return fail("'" + word + "' belongs before the first track");
        long long a, b;
        if (word == "wait") {
            if (seenWait) return fail("'wait' is given twice");
            if (!arguments(words, 1) || !integer(words[1], 0, 65535, "tick length", a))
                return false;
            image.wait = static_cast<uint16_t>(a);
            seenWait = true;
        } else if (word == "loop") {
            if (seenLoop) return fail("'loop' is given twice");
            if (!arguments(words, 2) || !integer(words[1], INT32_MIN, UINT32_MAX, "loop start", a) ||
                !integer(words[2], INT32_MIN, UINT32_MAX, "loop end", b))
                return false;
            image.loopStart = static_cast<uint32_t>(a);
            image.loopEnd = static_cast<uint32_t>(b);
            seenLoop = true;
        } else if (word == "ignored") {
            if (seenIgnored) return fail("'ignored' is given twice");
            if (!arguments(words, 8)) return false;
            for (size_t i = 0; i < 8; ++i)
                if (!hexByte(words[i + 1], image.ignored[i])) return false;
            seenIgnored = true;
        } else {  // trailing
            if (words.size() < 2) return fail("'trailing' needs at least one byte");
            for (size_t i = 1; i < words.size(); ++i) {
                uint8_t byte;
                if (!hexByte(words[i], byte)) return false;
                image.trailing.push_back(byte);
            }
        }
        return true;
    }

    bool trackLine(const std::vector<std::string>& words) {
        long long t;
        if (!arguments(words, 1) || !integer(words[1], 0, 15, "track", t)) return false;
        if (seenTrack[static_cast<size_t>(t)]) return fail("track " + words[1] + " is given twice");
        seenTrack[static_cast<size_t>(t)] = true;
        currentTrack = static_cast<int>(t);
        previousTick = 0;
        return true;
    }

    bool settingLine(const std::vector<std::string>& words) {
        const std::string& word = words[0];
        if (currentTrack < 0) return fail("'" + word + "' outside a track block");
        SongTrackImage& track = image.tracks[static_cast<size_t>(currentTrack)];
        unsigned bit = word == "instrument" ? 1u : word == "fine-tune" ? 2u : 4u;
        unsigned& seen = seenSettings[static_cast<size_t>(currentTrack)];
        if (seen & bit) return fail("'" + word + "' is given twice in this track");
        seen |= bit;
        if (!arguments(words, 1)) return false;
        long long v;
        if (word == "instrument") {
            if (!integer(words[1], 0, 255, "instrument", v)) return false;
            track.instrument = static_cast<uint8_t>(v);
        } else if (word == "fine-tune") {
            if (!integer(words[1], 0, 65535, "fine tune", v)) return false;
            track.fineTune = static_cast<uint16_t>(v);
        } else if (words[1] == "long") {
            track.noteMode = 0;
        } else if (words[1] == "short") {
            track.noteMode = 1;
        } else {
            if (!words[1].empty() && (words[1][0] < '0' || words[1][0] > '9'))
                return fail("note mode '" + words[1] + "' is not long, short or a number 0 to 255");
            if (!integer(words[1], 0, 255, "note mode", v)) return false;
            track.noteMode = static_cast<uint8_t>(v);
        }
        return true;
    }

    bool recordLine(const std::vector<std::string>& words) {
        if (currentTrack < 0) return fail("a note record outside a track block");
        if (words.size() < 3 || words.size() > 5)
            return fail("a note record is: tick key length [volume [pan]], not " +
                        std::to_string(words.size()) + " values");
        SongRecord r;
        long long tick;
        if (words[0][0] == '+') {
            if (words[0].size() < 2 || words[0][1] < '0' || words[0][1] > '9')
                return fail("tick offset '" + words[0] + "' is not + and a number");
            if (!integer(words[0].substr(1), 0, UINT32_MAX, "tick offset", tick)) return false;
            r.position = previousTick + static_cast<uint32_t>(tick);
        } else {
            if (!integer(words[0], INT32_MIN, UINT32_MAX, "tick", tick)) return false;
            r.position = static_cast<uint32_t>(tick);
        }
        r.volume = r.pan = 255;
        if (!key(words[1], r.key) || !byteColumn(words[2], "length", r.length)) return false;
        if (words.size() > 3 && !byteColumn(words[3], "volume", r.volume)) return false;
        if (words.size() > 4 && !byteColumn(words[4], "pan", r.pan)) return false;
        SongTrackImage& track = image.tracks[static_cast<size_t>(currentTrack)];
        if (track.records.size() == 65535)
            return fail("track " + std::to_string(currentTrack) +
                        " has more than 65535 note records");
        track.records.push_back(r);
        previousTick = r.position;
        return true;
    }

    bool line(const std::string& text) {
        std::vector<std::string> words;
        std::istringstream in(text);
        for (std::string word; in >> word;) {
            if (word[0] == '#') break;
            words.push_back(word);
        }
        if (words.empty()) return true;
        const std::string& first = words[0];
        char c = first[0];
        if ((c >= '0' && c <= '9') || c == '-' || c == '+') return recordLine(words);
        switch (directiveOf(first)) {
            case Directive::Header: return headerLine(words);
            case Directive::Track: return trackLine(words);
            case Directive::Setting: return settingLine(words);
            case Directive::None: break;
        }
        return fail("unknown word '" + first + "'");
    }
};

}  // namespace

std::string keyName(int key) {
    int semitones = key - KeyOfC0;
    return std::string(NoteNames[semitones % 12]) + std::to_string(semitones / 12);
}

int keyFromName(const std::string& name) {
    static constexpr int Letters[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    if (name.size() < 2) return -1;
    char letter = name[0];
    if (letter >= 'a' && letter <= 'g') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'G') return -1;
    int semitone = Letters[letter - 'A'];
    size_t i = 1;
    if (name[i] == '#') ++semitone, ++i;
    else if (name[i] == 'b') --semitone, ++i;
    if (i == name.size() || name.size() - i > 2) return -1;
    int octave = 0;
    for (; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        octave = octave * 10 + (name[i] - '0');
    }
    int key = octave * 12 + semitone + KeyOfC0;
    return key >= 0 && key <= 254 ? key : -1;
}

std::string songText(const SongImage& image) {
    std::string out;
    char line[128];
    auto hexLine = [&](const char* word, const uint8_t* bytes, size_t count) {
        out += word;
        for (size_t i = 0; i < count; ++i) {
            std::snprintf(line, sizeof line, " %02x", bytes[i]);
            out += line;
        }
        out += '\n';
    };
    std::snprintf(line, sizeof line, "wait %u  # ms per tick\n", image.wait);
    out += line;
    std::snprintf(line, sizeof line, "loop %d %d  # start, end\n",
                  static_cast<int32_t>(image.loopStart), static_cast<int32_t>(image.loopEnd));
    out += line;
    bool anyIgnored = false;
    for (uint8_t b : image.ignored) anyIgnored |= b != 0;
    if (anyIgnored) hexLine("ignored", image.ignored.data(), 8);
    for (size_t i = 0; i < image.trailing.size(); i += 16)
        hexLine("trailing", image.trailing.data() + i, std::min<size_t>(16, image.trailing.size() - i));

    for (int t = 0; t < 16; ++t) {
        const SongTrackImage& track = image.tracks[static_cast<size_t>(t)];
        if (track.fineTune == 0 && track.instrument == 0 && track.noteMode == 0 &&
            track.records.empty())
            continue;
        bool melodic = t < 8;
        std::snprintf(line, sizeof line, "\ntrack %d  # %s\ninstrument %u\nfine-tune %u\n", t,
                      melodic ? "melodic" : "drums", track.instrument, track.fineTune);
        out += line;
        if (track.noteMode <= 1)
            out += track.noteMode == 0 ? "mode long\n" : "mode short\n";
        else
            out += "mode " + std::to_string(track.noteMode) + "\n";
        if (!track.records.empty()) out += "#      tick    key  len  vol  pan\n";
        auto column = [](uint8_t value) {
            return value == 255 ? std::string("-") : std::to_string(value);
        };
        for (const SongRecord& r : track.records) {
            std::string key = r.key == 255 ? "-" : melodic ? keyName(r.key) : std::to_string(r.key);
            std::snprintf(line, sizeof line, "%11d %6s %4s %4s %4s\n",
                          static_cast<int32_t>(r.position), key.c_str(), column(r.length).c_str(),
                          column(r.volume).c_str(), column(r.pan).c_str());
            out += line;
        }
    }
    return out;
}

bool parseSongText(const std::string& text, SongImage& image, TextError& error) {
    image = SongImage{};
    error = TextError{};
    Parser parser{image, error};
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ++parser.lineNumber;
        if (!parser.line(text.substr(start, end - start))) return false;
        start = end + 1;
    }
    parser.lineNumber = 0;  // what follows is about the text as a whole
    if (!parser.seenWait) return parser.fail("no 'wait' line: the tick length must be given");
    if (!parser.seenLoop) return parser.fail("no 'loop' line: the loop start and end must be given");
    return true;
}

bool isTextDirective(const std::string& word) { return directiveOf(word) != Directive::None; }

std::string textErrorReport(const std::string& path, const TextError& error) {
    if (error.line > 0) return path + ":" + std::to_string(error.line) + ": " + error.message;
    return path + ": " + error.message;
}
