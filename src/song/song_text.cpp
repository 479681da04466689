// The song file image and its text form. The text is line based:
//
//   wait 125                  tick length in milliseconds, or
//   tempo 120 [4]             beats a minute [ticks a beat]: wait = 60000 / (120 x 4), rounded
//   loop 64 1088              loop start and loop end ticks
//   title Tick Tock           the song's title, artist and a comment (optional; the binary
//   artist A. Person          file has no room for them): the rest of the line up to a
//   comment Made for ...      '#' comment, or a "quoted" text with \" \\ \n \r escapes
//   ignored 00 00 00 00 00 00 00 00   the eight header bytes the player ignores (optional)
//   trailing 01 02 ...        bytes after the last block (optional, may repeat)
//   track 3 [NAME]            starts the block of track 3, named as a title is; then, in
//                             any order:
//   instrument 12             waveform (tracks 0-7) or drum slot (tracks 8-15), or a drum's name
//   fine-tune 0               thousandths of a semitone
//   mode long | short | N     note mode byte: long = 0, short = 1
//   0 C4 4 200 6              a record: tick, key, length, volume, pan
//
// A word starting with '#' starts a comment. '-' stands for 255 (no change) in the record
// columns, a tick written +N is N after the track's previous record, and a drum key may be
// written natural (65), natural+N or natural-N.
#include "song/song_text.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

// Three decimals at most. The point that %.3f writes stops the loop, so 120.000 loses its decimal
// zeros and then the point but keeps the zero of 120; 92.500 becomes 92.5.
std::string formatNumber(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

namespace {

// Ties a drum's name in the text to its slot. The table is read both ways: drumSlotOfName for
// parsing and drumName for writing, so a name and a slot should each stand in it once.
struct DrumName {
    const char* name;
    int slot;
};
// The bundled kit's slots, by the sound each one's effect file makes.
constexpr DrumName DrumNames[] = {{"kick", 0},     {"snare", 2},    {"tom", 4},
                                  {"closed-hat", 5}, {"open-hat", 6}, {"cowbell", 8}};

// Gives -1 when no name matches exactly; upper case does not match.
int drumSlotOfName(const std::string& name) {
    for (const DrumName& d : DrumNames)
        if (name == d.name) return d.slot;
    return -1;
}

std::string drumNameList() {
    std::string list;
    for (const DrumName& d : DrumNames) list += (list.empty() ? "" : ", ") + std::string(d.name);
    return list;
}

// A piece of the text as an error line quotes it: at most 60 bytes of it (not cutting a UTF-8
// sequence), then "..." for the rest.
std::string shown(const std::string& input) {
    constexpr size_t Longest = 60;
    if (input.size() <= Longest) return input;
    // Where byte 60 is a UTF-8 continuation byte (10xxxxxx), the cut moves back to the character's
    // lead byte, and the whole character is left out.
    size_t end = Longest;
    while (end > 0 && (static_cast<unsigned char>(input[end]) & 0xC0) == 0x80) --end;
    return input.substr(0, end) + "...";
}

constexpr const char* NoteNames[12] = {"C", "C#", "D", "D#", "E", "F",
                                       "F#", "G", "G#", "A", "A#", "B"};
// C0 is 11 semitones below key 0 (B0), so key = semitones above C0 - 11.
constexpr int KeyOfC0 = -11;

// ---- reading the text ----

enum class Directive { None, Header, Track, Setting };

// Serves two users: the parser picks a line's handler by it, and isTextDirective lets the file
// reader tell a text from a binary song. A directive added here therefore also changes which files
// count as text.
Directive directiveOf(const std::string& word) {
    struct Entry {
        const char* word;
        Directive kind;
    };
    static constexpr Entry Directives[] = {
        {"wait", Directive::Header},         {"tempo", Directive::Header},
        {"loop", Directive::Header},
        {"ignored", Directive::Header},      {"trailing", Directive::Header},
        {"title", Directive::Header},        {"artist", Directive::Header},
        {"comment", Directive::Header},
        {"track", Directive::Track},         {"instrument", Directive::Setting},
        {"fine-tune", Directive::Setting},   {"mode", Directive::Setting},
    };
    for (const Entry& e : Directives)
        if (word == e.word) return e.kind;
    return Directive::None;
}

// The state of one parse. line() splits a line into words and passes them to the handler for the
// first word, which stores into image and lines or returns fail(). The image, error and lines
// belong to the caller and must outlive the parser.
struct Parser {
    SongImage& image;
    TextError& error;
    SongTextLines& lines;
    // Counts from 1 and is raised before a line is read; 0 marks an error about the text as a
    // whole.
    int lineNumber = 0;
    // -1 until the first track line. Header lines need it below 0, settings and records need it at
    // 0 or above, and that is how the order of the text is enforced.
    int currentTrack = -1;
    bool seenWait = false, seenLoop = false, seenIgnored = false;
    std::array<bool, 3> seenName{};  // title, artist, comment
    std::array<bool, 16> seenTrack{};
    std::array<unsigned, 16> seenSettings{};  // bit 0 instrument, 1 fine-tune, 2 mode
    // The base for a +N tick. A track line resets it to 0, so +4 as the first record of a block is
    // tick 4.
    uint32_t previousTick = 0;
    // Names and comments are taken from here because the split words have lost the spacing. It
    // points at line()'s argument and is valid only during that call.
    const std::string* raw = nullptr;  // the line being read

    // The text after a word starting with '#', without its surrounding blanks.
    static std::string comment(const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i) {
            // A '#' inside a word is passed over, so the name "F#" does not start a comment.
            if (text[i] != '#' || (i > 0 && !std::isspace(static_cast<unsigned char>(text[i - 1]))))
                continue;
            size_t first = text.find_first_not_of(" \t\r", i + 1);
            size_t last = text.find_last_not_of(" \t\r");
            return first == std::string::npos || last < first ? "" : text.substr(first, last - first + 1);
        }
        return "";
    }

    // A name: the text after the first `words` words of the line, up to a word starting with
    // '#', without its surrounding blanks; or a text in double quotes, where a backslash
    // takes the next character as it is (\n and \r stand for line breaks).
    bool name(size_t words, std::string& value) {
        const std::string& text = *raw;
        auto blank = [&](size_t i) { return std::isspace(static_cast<unsigned char>(text[i])) != 0; };
        size_t i = 0;
        // Steps over the directive, and for a track over its number as well: words is 1 for a
        // title and 2 for a track.
        for (size_t w = 0; w < words; ++w) {
            while (i < text.size() && blank(i)) ++i;
            while (i < text.size() && !blank(i)) ++i;
        }
        while (i < text.size() && blank(i)) ++i;
        value.clear();
        if (i < text.size() && text[i] == '"') {
            // Quoted form: blanks and '#' up to the closing quote belong to the name.
            for (++i;; ++i) {
                if (i >= text.size()) return fail("a quoted name has no closing '\"'");
                if (text[i] == '"') break;
                // A backslash at the very end of the line has nothing to escape and is stored as
                // it is; the next round then fails for want of a closing quote.
                if (text[i] == '\\' && i + 1 < text.size()) {
                    char c = text[++i];
                    value += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
                } else {
                    value += text[i];
                }
            }
            ++i;
            while (i < text.size() && blank(i)) ++i;
            // After the closing quote only blanks or a comment may follow, and this comment needs
            // no blank before its '#'.
            if (i < text.size() && text[i] != '#')
                return fail("'" + shown(text.substr(i)) + "' after a quoted name");
            return true;
        }
        // end is kept one past the last non-blank character, so inner blanks stay and outer ones
        // go: "Tick Tock  # x" gives "Tick Tock". With no text left the name is empty and the call
        // still succeeds, which is what makes a track's name optional.
        size_t end = i;
        for (size_t j = i; j < text.size(); ++j) {
            if (text[j] == '#' && (j == 0 || blank(j - 1))) break;
            if (!blank(j)) end = j + 1;
        }
        value = text.substr(i, end - i);
        return true;
    }

    // Returns false so that a handler can report and leave in one statement. The false travels up
    // through line() to parseSongText, which stops at this first error.
    bool fail(const std::string& message) {
        error.line = lineNumber;
        error.message = message;
        return false;
    }

    // A whole word as a decimal integer within [low, high].
    bool integer(const std::string& word, long long low, long long high, const char* what,
                 long long& value) {
        // Takes one optional sign, then digits to the end of the word; a lone sign is not a
        // number. value is written only on success, so a default set by the caller survives a
        // failure.
        size_t i = 0;
        bool negative = false;
        if (i < word.size() && (word[i] == '-' || word[i] == '+')) negative = word[i++] == '-';
        if (i == word.size()) return fail(std::string(what) + " '" + shown(word) + "' is not a number");
        long long v = 0;
        for (; i < word.size(); ++i) {
            if (word[i] < '0' || word[i] > '9')
                return fail(std::string(what) + " '" + shown(word) + "' is not a number");
            v = v * 10 + (word[i] - '0');
            if (v > 1LL << 40) break;  // far out of any range; stop before it could overflow
        }
        if (negative) v = -v;
        if (v < low || v > high)
            return fail(std::string(what) + " " + shown(word) + " is out of range (" +
                        std::to_string(low) + " to " + std::to_string(high) + ")");
        value = v;
        return true;
    }

    bool hexByte(const std::string& word, uint8_t& value) {
        // Gives -1 for a character that is not a hexadecimal digit. Both cases are read: "fF" is
        // 15 x 16 + 15 = 255.
        auto digit = [](char c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        if (word.size() != 2 || digit(word[0]) < 0 || digit(word[1]) < 0)
            return fail("'" + shown(word) + "' is not a byte in hexadecimal (00 to ff)");
        value = static_cast<uint8_t>(digit(word[0]) * 16 + digit(word[1]));
        return true;
    }

    // A record column that may be '-' for 255.
    bool byteColumn(const std::string& word, const char* what, uint8_t& value) {
        // The number 255 is accepted as well and means the same as '-'.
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
        // A plain number is taken on either kind of track, and so is a note name further down;
        // "natural" is the one form that depends on the track.
        if (!word.empty() && word[0] >= '0' && word[0] <= '9') return byteColumn(word, "key", value);
        // Compares just the first seven characters, so "naturals" enters here too and is refused
        // by the check of the eighth.
        if (word.compare(0, 7, "natural") == 0) {
            if (isMelodicTrack(currentTrack))
                return fail("key '" + shown(word) + "': 'natural' is a drum key; track " +
                            std::to_string(currentTrack) + " is melodic");
            long long offset = 0;
            if (word.size() > 7) {
                if ((word[7] != '+' && word[7] != '-') || word.size() == 8)
                    return fail("drum key '" + shown(word) + "' is not natural, natural+N or natural-N");
                // The sign goes along with the digits. The limits keep the sum within a byte: with
                // natural at 65 the offset may run from -65 to +190.
                if (!integer(word.substr(7), -NaturalDrumKey, 255 - NaturalDrumKey, "drum key offset",
                             offset))
                    return false;
            }
            value = static_cast<uint8_t>(NaturalDrumKey + offset);
            return true;
        }
        int k = keyFromName(word);
        if (k < 0)
            return fail("key '" + shown(word) + "' is neither a note name (B0 to C#22, A4 is 46), " +
                        (isMelodicTrack(currentTrack) ? "" : "natural[+N], ") +
                        "nor a number 0 to 255");
        value = static_cast<uint8_t>(k);
        return true;
    }

    // words[0] is the directive itself, hence count + 1: "loop 0" has two words where three are
    // needed, and is told that it takes 2 values, not 1.
    bool arguments(const std::vector<std::string>& words, size_t count) {
        if (words.size() == count + 1) return true;
        return fail("'" + shown(words[0]) + "' takes " + std::to_string(count) +
                    (count == 1 ? " value" : " values") + ", not " +
                    std::to_string(words.size() - 1));
    }

    // tempo BPM [TICKS-PER-BEAT]: the tick length 60000 / (BPM x ticks a beat), rounded to
    // whole milliseconds.
    bool tempoLine(const std::vector<std::string>& words) {
        if (words.size() != 2 && words.size() != 3)
            return fail("'tempo' takes beats a minute and, optionally, ticks a beat");
        double beats;
        if (!decimal(words[1], "beats a minute", beats)) return false;
        long long ticksPerBeat = DefaultTicksPerBeat;
        if (words.size() == 3 && !integer(words[2], 1, 65535, "ticks a beat", ticksPerBeat))
            return false;
        // For "tempo 92.5 4" this is 60000 / 370 = 162.16, and the tick becomes 162 ms. Rounding
        // loses the exact tempo, so the beats as written are kept in lines.
        double exact = 60000.0 / (beats * static_cast<double>(ticksPerBeat));
        double rounded = std::floor(exact + 0.5);
        // Tested while still a double, because converting a value outside the range of uint16_t is
        // undefined. Unlike wait, a tempo cannot give a tick of 0.
        if (!(rounded >= 1 && rounded <= 65535))
            return fail("tempo " + shown(words[1]) + " at " + std::to_string(ticksPerBeat) +
                        " ticks a beat gives ticks of " + formatNumber(exact) +
                        " ms, outside 1 to 65535");
        image.wait = static_cast<uint16_t>(rounded);
        lines.beatsPerMinute = beats;
        lines.ticksPerBeat = static_cast<int>(ticksPerBeat);
        return true;
    }

    // A positive decimal number: digits, optionally a point and more digits.
    bool decimal(const std::string& word, const char* what, double& value) {
        // A character that is neither digit nor point sets points to 2, and as points only grows
        // from there the word fails whatever follows it. That refuses signs and exponents such as
        // "1e3" before strtod, which would accept them.
        size_t digits = 0, points = 0;
        for (char c : word) {
            if (c >= '0' && c <= '9') ++digits;
            else if (c == '.') ++points;
            else digits = 0, points = 2;
        }
        if (digits == 0 || points > 1 || word.size() > 12)
            return fail(std::string(what) + " '" + shown(word) + "' is not a number such as 120 or 92.5");
        value = std::strtod(word.c_str(), nullptr);
        // "0" and "0.0" pass the digit test and are stopped here, before tempoLine divides by the
        // value.
        if (!(value > 0)) return fail(std::string(what) + " must be above 0");
        return true;
    }

    bool headerLine(const std::vector<std::string>& words) {
        const std::string& word = words[0];
        if (currentTrack >= 0) return fail("'" + shown(word) + "' belongs before the first track");
        long long a, b;
        if (word == "wait" || word == "tempo") {
            // wait and tempo share one flag because both set image.wait; a text may have one of
            // them, once.
            if (seenWait)
                return fail("the tick length is given twice (line " +
                            std::to_string(lines.waitLine) + ")");
            if (word == "wait") {
                if (!arguments(words, 1) || !integer(words[1], 0, 65535, "tick length", a))
                    return false;
                image.wait = static_cast<uint16_t>(a);
            } else if (!tempoLine(words)) {
                return false;
            }
            seenWait = true;
            lines.waitLine = lineNumber;
        } else if (word == "loop") {
            if (seenLoop) return fail("'loop' is given twice");
            // The range covers the signed and the unsigned spelling of the same 32 bits: -1 and
            // 4294967295 both store FFFFFFFF, which songText writes back as -1.
            if (!arguments(words, 2) || !integer(words[1], INT32_MIN, UINT32_MAX, "loop start", a) ||
                !integer(words[2], INT32_MIN, UINT32_MAX, "loop end", b))
                return false;
            image.loopStart = static_cast<uint32_t>(a);
            image.loopEnd = static_cast<uint32_t>(b);
            seenLoop = true;
            lines.loopLine = lineNumber;
        } else if (word == "title" || word == "artist" || word == "comment") {
            // Indexes seenName in the order title, artist, comment.
            size_t which = word == "title" ? 0 : word == "artist" ? 1 : 2;
            if (seenName[which]) return fail("'" + shown(word) + "' is given twice");
            seenName[which] = true;
            std::string& value = which == 0 ? image.title : which == 1 ? image.artist : image.comment;
            if (!name(1, value)) return false;
        } else if (word == "ignored") {
            if (seenIgnored) return fail("'ignored' is given twice");
            if (!arguments(words, 8)) return false;
            for (size_t i = 0; i < 8; ++i)
                if (!hexByte(words[i + 1], image.ignored[i])) return false;
            seenIgnored = true;
        } else {  // trailing
            // There is no check for repeats here: the bytes of several trailing lines are joined
            // in the order of the lines.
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
        if (words.size() < 2) return fail("'track' takes a track number and, optionally, a name");
        if (!integer(words[1], 0, 15, "track", t)) return false;
        if (seenTrack[static_cast<size_t>(t)]) return fail("track " + shown(words[1]) + " is given twice");
        // The name is read from the raw line, so it may hold several words without quotes.
        if (!name(2, image.tracks[static_cast<size_t>(t)].name)) return false;
        seenTrack[static_cast<size_t>(t)] = true;
        // From here on settings and records go to this track. Blocks may come in any order of
        // track numbers, but a number may come once, so a block cannot be taken up again later.
        currentTrack = static_cast<int>(t);
        lines.trackLine[static_cast<size_t>(t)] = lineNumber;
        lines.trackComment[static_cast<size_t>(t)] = comment(*raw);
        previousTick = 0;
        return true;
    }

    bool settingLine(const std::vector<std::string>& words) {
        const std::string& word = words[0];
        if (currentTrack < 0) return fail("'" + shown(word) + "' outside a track block");
        SongTrackImage& track = image.tracks[static_cast<size_t>(currentTrack)];
        // Only the three setting directives are sent here, so what is neither instrument nor
        // fine-tune is mode.
        unsigned bit = word == "instrument" ? 1u : word == "fine-tune" ? 2u : 4u;
        unsigned& seen = seenSettings[static_cast<size_t>(currentTrack)];
        if (seen & bit) return fail("'" + shown(word) + "' is given twice in this track");
        seen |= bit;
        if (!arguments(words, 1)) return false;
        long long v;
        if (word == "instrument") {
            // Whatever does not begin with a digit is looked up as a drum name, so "-1" is
            // reported as an unknown instrument and not as out of range.
            if (!words[1].empty() && (words[1][0] < '0' || words[1][0] > '9')) {
                int slot = drumSlotOfName(words[1]);
                if (slot < 0)
                    return fail("instrument '" + shown(words[1]) + "' is neither a number 0 to 255 nor " +
                                "a drum (" + drumNameList() + ")");
                // Checked after the lookup, so a misspelt name on a melodic track is reported as
                // unknown, and a real drum name as being on the wrong kind of track.
                if (isMelodicTrack(currentTrack))
                    return fail("instrument '" + shown(words[1]) + "' is a drum; track " +
                                std::to_string(currentTrack) + " is melodic (0-7 play waveforms)");
                track.instrument = static_cast<uint8_t>(slot);
                return true;
            }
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
            // Only digits may go on to integer(), which would otherwise let a sign through.
            if (!words[1].empty() && (words[1][0] < '0' || words[1][0] > '9'))
                return fail("note mode '" + shown(words[1]) + "' is not long, short or a number 0 to 255");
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
            // integer() accepts a sign of its own, so without this check "+-4" would step
            // backwards.
            if (words[0].size() < 2 || words[0][1] < '0' || words[0][1] > '9')
                return fail("tick offset '" + shown(words[0]) + "' is not + and a number");
            if (!integer(words[0].substr(1), 0, UINT32_MAX, "tick offset", tick)) return false;
            // Adds in 32 bits and wraps, which makes steps out of negative ticks work: after -16
            // (FFFFFFF0), +16 gives 0.
            r.position = previousTick + static_cast<uint32_t>(tick);
        } else {
            if (!integer(words[0], INT32_MIN, UINT32_MAX, "tick", tick)) return false;
            r.position = static_cast<uint32_t>(tick);
        }
        // Set before the columns are read, so a volume or pan left out means no change, just as
        // '-' does.
        r.volume = r.pan = 255;
        if (!key(words[1], r.key) || !byteColumn(words[2], "length", r.length)) return false;
        if (words.size() > 3 && !byteColumn(words[3], "volume", r.volume)) return false;
        if (words.size() > 4 && !byteColumn(words[4], "pan", r.pan)) return false;
        SongTrackImage& track = image.tracks[static_cast<size_t>(currentTrack)];
        // The binary header has two bytes for a track's record count, so 65535 is the most it can
        // state.
        if (track.records.size() == 65535)
            return fail("track " + std::to_string(currentTrack) +
                        " has more than 65535 note records");
        track.records.push_back(r);
        // Pushed together with the record, so entry i is the line of the track's record i. Adding
        // to one list without the other would make later lookups point at wrong lines.
        lines.recordLines[static_cast<size_t>(currentTrack)].push_back(lineNumber);
        previousTick = r.position;
        return true;
    }

    // Blank lines and lines with only a comment succeed without effect, though parseSongText has
    // counted them.
    bool line(const std::string& text) {
        raw = &text;
        std::vector<std::string> words;
        std::istringstream in(text);
        for (std::string word; in >> word;) {
            // Only a '#' at the start of a word ends the words, so the key C#4 stays whole. A
            // quoted name such as "Take #2" is cut short in words, but name() reads it again from
            // raw.
            if (word[0] == '#') break;
            words.push_back(word);
        }
        if (words.empty()) return true;
        const std::string& first = words[0];
        char c = first[0];
        // The first character tells a record from a directive. Both signs belong here, since a
        // tick may be negative or relative to the previous one.
        if ((c >= '0' && c <= '9') || c == '-' || c == '+') return recordLine(words);
        switch (directiveOf(first)) {
            case Directive::Header: return headerLine(words);
            case Directive::Track: return trackLine(words);
            case Directive::Setting: return settingLine(words);
            case Directive::None: break;
        }
        return fail("unknown word '" + shown(first) + "'");
    }
};

}  // namespace

// Empty for a slot without a name; songText then writes the number instead.
std::string drumName(int instrument) {
    for (const DrumName& d : DrumNames)
        if (instrument == d.slot) return d.name;
    return "";
}

// Written as the distance from the natural key: with natural at 65, key 67 is natural+2 and key 60
// is natural-5. The parser's key() reads these forms back.
std::string drumKeyName(int key) {
    if (key == NaturalDrumKey) return "natural";
    return "natural" + std::string(key > NaturalDrumKey ? "+" : "-") +
           std::to_string(std::abs(key - NaturalDrumKey));
}

std::string keyName(int key) {
    // Key 46 is 57 semitones above C0: 57 % 12 = 9 is A and 57 / 12 = 4 is the octave, so A4. The
    // key must not be below -11, or the remainder would be a negative index.
    int semitones = key - KeyOfC0;
    return std::string(NoteNames[semitones % 12]) + std::to_string(semitones / 12);
}

// Gives -1 for anything that is not a name of a key from 0 to 254. It is the inverse of keyName,
// but also takes flats and small letters.
int keyFromName(const std::string& name) {
    static constexpr int Letters[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    if (name.size() < 2) return -1;
    char letter = name[0];
    if (letter >= 'a' && letter <= 'g') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'G') return -1;
    int semitone = Letters[letter - 'A'];
    size_t i = 1;
    // Only the first letter may be of either case; a flat is a small b. "bb3" is B flat 3: 3 x 12
    // + 10 - 11 = 35.
    if (name[i] == '#') ++semitone, ++i;
    else if (name[i] == 'b') --semitone, ++i;
    // One or two octave digits must be left, which also keeps the sum below small.
    if (i == name.size() || name.size() - i > 2) return -1;
    int octave = 0;
    for (; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        octave = octave * 10 + (name[i] - '0');
    }
    // A4 gives 4 x 12 + 9 - 11 = 46. Cb4 takes the semitone to -1 and gives 36, the same key as
    // B3. C0 would be -11 and is refused.
    int key = octave * 12 + semitone + KeyOfC0;
    // The top is 254 (C#22), so that no name can stand for 255, the value for no change.
    return key >= 0 && key <= 254 ? key : -1;
}

std::string songRecordText(const SongRecord& r, bool melodic) {
    auto column = [](uint8_t value) { return value == 255 ? std::string("-") : std::to_string(value); };
    std::string key = r.key == 255 ? "-" : melodic ? keyName(r.key) : drumKeyName(r.key);
    char line[128];
    // The position is printed as signed, so one stored as FFFFFFFF shows as -1; recordLine turns
    // that back into the same 32 bits.
    std::snprintf(line, sizeof line, "%11d %6s %4s %4s %4s", static_cast<int32_t>(r.position), key.c_str(),
                  column(r.length).c_str(), column(r.volume).c_str(), column(r.pan).c_str());
    return line;
}

namespace {

// A name as the text form writes it: as it is where it reads back the same, else quoted.
std::string nameText(const std::string& name) {
    // Quotes are needed where name() would read something else than was written: an empty name, a
    // leading quote or '#', a blank at either end, a line break, or a '#' after a blank. "F#
    // Minor" can stay plain.
    bool plain = !name.empty() && name[0] != '"' && name[0] != '#' &&
                 !std::isspace(static_cast<unsigned char>(name.front())) &&
                 !std::isspace(static_cast<unsigned char>(name.back()));
    // i - 1 stays within the name, because a leading '#' has already cleared plain.
    for (size_t i = 0; plain && i < name.size(); ++i)
        plain = name[i] != '\n' && name[i] != '\r' &&
                !(name[i] == '#' && std::isspace(static_cast<unsigned char>(name[i - 1])));
    if (plain) return name;
    std::string quoted = "\"";
    for (char c : name) {
        // These escapes are the ones name() undoes; the two have to change together.
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    }
    return quoted + "\"";
}

}  // namespace

// Writes the form parseSongText reads, with the header lines before the first track because the
// parser refuses them later. The tick length goes out as wait, since the image holds milliseconds
// and no tempo.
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
    if (!image.title.empty()) out += "title " + nameText(image.title) + "\n";
    if (!image.artist.empty()) out += "artist " + nameText(image.artist) + "\n";
    if (!image.comment.empty()) out += "comment " + nameText(image.comment) + "\n";
    std::snprintf(line, sizeof line, "wait %u  # ms per tick\n", image.wait);
    out += line;
    std::snprintf(line, sizeof line, "loop %d %d  # start, end\n",
                  static_cast<int32_t>(image.loopStart), static_cast<int32_t>(image.loopEnd));
    out += line;
    // Eight zero bytes are left out of the text.
    bool anyIgnored = false;
    for (uint8_t b : image.ignored) anyIgnored |= b != 0;
    if (anyIgnored) hexLine("ignored", image.ignored.data(), 8);
    // Sixteen bytes a line: 20 trailing bytes give one line of 16 and one of 4, which the parser
    // joins again.
    for (size_t i = 0; i < image.trailing.size(); i += 16)
        hexLine("trailing", image.trailing.data() + i, std::min<size_t>(16, image.trailing.size() - i));

    for (int t = 0; t < 16; ++t) {
        const SongTrackImage& track = image.tracks[static_cast<size_t>(t)];
        // A track is skipped only when nothing in it is set. One with a name or a setting but no
        // records is still written, so these are not lost.
        if (track.fineTune == 0 && track.instrument == 0 && track.noteMode == 0 &&
            track.records.empty() && track.name.empty())
            continue;
        bool melodic = t < 8;
        std::string instrument = melodic ? "" : drumName(track.instrument);
        if (instrument.empty()) instrument = std::to_string(track.instrument);
        out += "\ntrack " + std::to_string(t);
        // Added straight to out, because a name has no length limit and the line buffer holds 128
        // bytes.
        if (!track.name.empty()) out += " " + nameText(track.name);
        std::snprintf(line, sizeof line, "  # %s\ninstrument %s\nfine-tune %u\n",
                      melodic ? "melodic" : "drums", instrument.c_str(), track.fineTune);
        out += line;
        if (track.noteMode <= 1)
            out += track.noteMode == 0 ? "mode long\n" : "mode short\n";
        else
            out += "mode " + std::to_string(track.noteMode) + "\n";
        if (!track.records.empty()) out += "#      tick    key  len  vol  pan\n";
        for (const SongRecord& r : track.records) out += songRecordText(r, melodic) + "\n";
    }
    return out;
}

// Clears the image, the error and the lines first, so nothing of an earlier parse remains. On
// failure the image holds what was read before the faulty line and should not be used as a song.
bool parseSongText(const std::string& text, SongImage& image, TextError& error,
                   SongTextLines* lines) {
    image = SongImage{};
    error = TextError{};
    SongTextLines ownLines;
    // Without a caller's lines the parser fills a local set, so its handlers need no null checks.
    if (!lines) lines = &ownLines;
    *lines = SongTextLines{};
    Parser parser{image, error, *lines};
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline is read too, while a newline at the very end adds no extra
        // line. The '\r' of a CRLF ending stays in the line and counts as a blank.
        if (end == std::string::npos) end = text.size();
        ++parser.lineNumber;
        if (!parser.line(text.substr(start, end - start))) return false;
        start = end + 1;
    }
    parser.lineNumber = 0;  // what follows is about the text as a whole
    if (!parser.seenWait)
        return parser.fail("no 'wait' or 'tempo' line: the tick length must be given");
    if (!parser.seenLoop) return parser.fail("no 'loop' line: the loop start and end must be given");
    return true;
}

bool isTextDirective(const std::string& word) { return directiveOf(word) != Directive::None; }

std::string textErrorReport(const std::string& path, const TextError& error) {
    if (error.line > 0) return path + ":" + std::to_string(error.line) + ": " + error.message;
    return path + ": " + error.message;
}
