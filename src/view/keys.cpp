/*
 * Turns the bytes a terminal sends into keys, keys into commands, and the same key table into help
 * text and hints. decodeKeys splits the input and keeps an unfinished escape sequence in the
 * KeyDecoder for the next call; finishPending settles what is left when no more bytes come.
 * commandFor then looks each key up in Groups, which keyHelp and keyHints also read, so what the
 * keys do and what the screen says about them are changed in one place.
 */
#include "view/keys.h"

namespace {

struct KeyBinding {
    Key key;
    Command command;
};

// The one table of what every key does, in groups as the help shows them: the keys and their
// commands, the keys' names, the long text and the short one for the view's bottom line.
struct KeyGroup {
    // Ten slots are what the digit row needs; a group with more keys needs a larger array.
    KeyBinding keys[10];  // the unused entries are Key::None
    const char* names;
    const char* meaning;
    const char* hint;  // null: not in the bottom line
    bool brief = false;  // kept in the bottom line of a small window
};

// What the amount means depends on the kind: seconds for Seek, dB for Gain, a track index from 0
// for Toggle, and a step of -1 or 1 for Select, Song and SeekPass.
constexpr Command command(CommandKind kind, int amount = 0) { return {kind, amount}; }

// The order of the rows is the order of the help and of the hints. A key belongs in one row only,
// since commandFor stops at the first match.
constexpr KeyGroup Groups[] = {
    {{{Key::Space, command(CommandKind::Pause)}}, "space", "pause or resume", "space pause", true},
    {{{Key::Left, command(CommandKind::Seek, -5)}, {Key::Right, command(CommandKind::Seek, 5)}},
     "Left, Right", "seek 5 seconds back or forward", "<- -> seek"},
    {{{Key::LeftBracket, command(CommandKind::Seek, -1)},
      {Key::RightBracket, command(CommandKind::Seek, 1)}},
     "[, ]", "seek 1 second back or forward", nullptr},
    {{{Key::LeftBrace, command(CommandKind::Seek, -30)},
      {Key::RightBrace, command(CommandKind::Seek, 30)}},
     "{, }", "seek 30 seconds back or forward", nullptr},
    {{{Key::PageUp, command(CommandKind::SeekPass, -1)},
      {Key::PageDown, command(CommandKind::SeekPass, 1)}},
     "Page Up, Page Down", "the previous or next pass through the loop (from the intro: the loop start)",
     nullptr},
    {{{Key::Home, command(CommandKind::SeekStart)}}, "Home", "back to tick 0", nullptr},
    {{{Key::Up, command(CommandKind::Select, -1)}, {Key::Down, command(CommandKind::Select, 1)}},
     "Up, Down", "choose a track", "Up Down track"},
    {{{Key::M, command(CommandKind::Mute)}}, "m", "mute the chosen track (again: on)", "m mute"},
    {{{Key::Digit1, command(CommandKind::Toggle, 0)}, {Key::Digit2, command(CommandKind::Toggle, 1)},
      {Key::Digit3, command(CommandKind::Toggle, 2)}, {Key::Digit4, command(CommandKind::Toggle, 3)},
      {Key::Digit5, command(CommandKind::Toggle, 4)}, {Key::Digit6, command(CommandKind::Toggle, 5)},
      {Key::Digit7, command(CommandKind::Toggle, 6)}, {Key::Digit8, command(CommandKind::Toggle, 7)},
      {Key::Digit9, command(CommandKind::Toggle, 8)}, {Key::Digit0, command(CommandKind::Toggle, 9)}},
     "1 to 9, 0", "mute track 1 to 10 of the view (again: on)", "1-0 mute"},
    {{{Key::S, command(CommandKind::Solo)}}, "s", "play the chosen track alone (again: all)",
     "s solo"},
    {{{Key::A, command(CommandKind::AllOn)}, {Key::Bang, command(CommandKind::AllOn)}}, "a, !",
     "every track on again", nullptr},
    {{{Key::Plus, command(CommandKind::Gain, 1)}, {Key::Minus, command(CommandKind::Gain, -1)}},
     "+, -", "master gain 1 dB up or down (-40 to +12 dB)", "+- gain"},
    {{{Key::L, command(CommandKind::LoopLimit)}}, "l",
     "loop limit on (end after this pass, with the fade) or off (for ever)", nullptr},
    {{{Key::N, command(CommandKind::Song, 1)}, {Key::P, command(CommandKind::Song, -1)}}, "n, p",
     "next or previous song", "n p song"},
    {{{Key::H, command(CommandKind::Help)}, {Key::Question, command(CommandKind::Help)}}, "h, ?",
     "this help (any key closes it)", "h help", true},
    {{{Key::I, command(CommandKind::Info)}}, "i", "the song's information (any key closes it)",
     nullptr},
    {{{Key::CtrlZ, command(CommandKind::Suspend)}}, "Ctrl-Z", "suspend (fg resumes)", nullptr},
    {{{Key::Q, command(CommandKind::Quit)}, {Key::Escape, command(CommandKind::Quit)}}, "q, Esc",
     "quit (status 0)", "q quit", true},
    {{{Key::CtrlC, command(CommandKind::Interrupt)}}, "Ctrl-C", "quit (status 130)", nullptr},
};

// A byte sequence and its key. Cursor keys come as CSI or SS3 sequences (ESC [ or ESC O).
struct Sequence {
    const char* bytes;
    Key key;
};
// Terminals differ in what they send, and the cursor keys switch from ESC [ to ESC O in
// application mode, so several sequences lead to one key.
constexpr Sequence Sequences[] = {
    {"\x1b[A", Key::Up},      {"\x1b[B", Key::Down},     {"\x1b[C", Key::Right},
    {"\x1b[D", Key::Left},    {"\x1bOA", Key::Up},       {"\x1bOB", Key::Down},
    {"\x1bOC", Key::Right},   {"\x1bOD", Key::Left},     {"\x1b[5~", Key::PageUp},
    {"\x1b[6~", Key::PageDown}, {"\x1b[H", Key::Home},   {"\x1bOH", Key::Home},
    {"\x1b[1~", Key::Home},   {"\x1b[7~", Key::Home},
};

// Maps a single byte; letters work in either case, and a byte without a meaning gives Key::None,
// which decodeKeys drops.
Key plainKey(char c) {
    switch (c) {
        case ' ': return Key::Space;
        case 'p': case 'P': return Key::P;
        case 'q': case 'Q': return Key::Q;
        case 'm': case 'M': return Key::M;
        case 's': case 'S': return Key::S;
        case 'a': case 'A': return Key::A;
        // On a US keyboard '=' and '+' share a key, as do '-' and '_', so gain works with or
        // without Shift.
        case '+': case '=': return Key::Plus;
        case '-': case '_': return Key::Minus;
        case '!': return Key::Bang;
        case '[': return Key::LeftBracket;
        case ']': return Key::RightBracket;
        case '{': return Key::LeftBrace;
        case '}': return Key::RightBrace;
        case 'l': case 'L': return Key::L;
        case 'h': case 'H': return Key::H;
        case '?': return Key::Question;
        case 'i': case 'I': return Key::I;
        case 'n': case 'N': return Key::N;
        case '0': return Key::Digit0;
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
            // Relies on Digit1 to Digit9 being consecutive in Key: '5' is Digit1 plus 4. Digit0
            // has its own case because '0' comes before '1' in ASCII but stands for the tenth
            // track.
            return static_cast<Key>(static_cast<int>(Key::Digit1) + (c - '1'));
        // Ctrl-C and Ctrl-Z arrive as bytes only while the terminal is set not to turn them into
        // signals.
        case '\x03': return Key::CtrlC;
        case '\x1a': return Key::CtrlZ;
        case '\x1b': return Key::Escape;
        default: return Key::None;
    }
}

// The length of the escape sequence at the start of `s` (which starts with ESC): complete
// when `complete`, else the bytes that may still become one.
size_t escapeLength(const std::string& s, bool& complete) {
    complete = true;
    // A lone ESC may be the Escape key or the first byte of a sequence; only what follows can
    // tell.
    if (s.size() == 1) {
        complete = false;
        return 1;
    }
    if (s[1] != '[' && s[1] != 'O') return 1;  // ESC then a plain key: Escape, then that key
    // CSI: parameters and intermediates, then a final byte 0x40-0x7e; SS3: one byte.
    size_t i = 2;
    // For ESC [ 5 ~ this skips the '5' and stops at '~', giving a length of 4. For ESC O the byte
    // at index 2 is already the last, giving 3.
    if (s[1] == '[')
        while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x3f) ++i;
    // The input ended before the final byte, so the whole rest has to wait for more.
    if (i >= s.size()) {
        complete = false;
        return s.size();
    }
    return i + 1;
}

}  // namespace

Command commandFor(Key key) {
    // Unused slots in the table hold Key::None, so without this check None would match the first
    // of them.
    if (key == Key::None) return {};
    for (const KeyGroup& g : Groups)
        for (const KeyBinding& b : g.keys)
            if (b.key == key) return b.command;
    return {};
}

// Takes input in pieces of any size: ESC [ in one call and A in the next still give one Key::Up. A
// lone Escape press yields nothing here until more bytes come or finishPending is called.
std::vector<Key> decodeKeys(KeyDecoder& decoder, const std::string& bytes) {
    std::string& s = decoder.pending;
    s += bytes;
    std::vector<Key> keys;
    size_t at = 0;
    while (at < s.size()) {
        if (s[at] != '\x1b') {
            Key k = plainKey(s[at++]);
            if (k != Key::None) keys.push_back(k);
            continue;
        }
        bool complete;
        std::string rest = s.substr(at);
        size_t n = escapeLength(rest, complete);
        // Leaves `at` on the ESC, so the erase below keeps the unfinished sequence for the next
        // call.
        if (!complete) break;
        // A length of 1 means ESC was followed by an ordinary key, which the next turn of the loop
        // reads. A longer sequence that is not in the table stays None and is skipped whole;
        // otherwise F1, sent as ESC O P by many terminals, would end in a P and change the song.
        Key k = n == 1 ? Key::Escape : Key::None;
        for (const Sequence& q : Sequences)
            if (rest.compare(0, n, q.bytes) == 0 && std::char_traits<char>::length(q.bytes) == n)
                k = q.key;
        if (k != Key::None) keys.push_back(k);
        at += n;
    }
    // Removes only what was decoded; after a full pass that is everything.
    s.erase(0, at);
    return keys;
}

// Meant for the moment when no more bytes have followed, since that is what tells the Escape key
// from the start of a sequence. Called too early, it would split a sequence that arrives in two
// reads, and the rest would be read as plain keys.
std::vector<Key> finishPending(KeyDecoder& decoder) {
    std::vector<Key> keys;
    if (decoder.pending == "\x1b") keys.push_back(Key::Escape);
    decoder.pending.clear();  // the start of a sequence that never ended: dropped
    return keys;
}

std::string keyHelp() {
    std::string text = "Keys while tickplay plays on a terminal:\n";
    for (const KeyGroup& g : Groups) {
        std::string keys = g.names;
        // Pads the names to 20 columns so the meanings line up; names of 20 characters or more
        // still get one space.
        text += "  " + keys + std::string(keys.size() < 20 ? 20 - keys.size() : 1, ' ') +
                g.meaning + "\n";
    }
    return text;
}

// Joins the hints with two spaces, which is where the view may break the line, so a hint must not
// contain two spaces in a row.
std::string keyHints(bool brief) {
    std::string text;
    for (const KeyGroup& g : Groups) {
        // A null hint has to be skipped before it is appended. The brief form keeps only the
        // marked groups: pause, help and quit.
        if (!g.hint || (brief && !g.brief)) continue;
        if (!text.empty()) text += "  ";
        text += g.hint;
    }
    return text;
}
