#include "view/keys.h"

namespace {

struct KeyBinding {
    Key key;
    Command command;
};

// The one table of what every key does.
constexpr KeyBinding Bindings[] = {
    {Key::Space, {CommandKind::Pause, 0}},      {Key::P, {CommandKind::Pause, 0}},
    {Key::Left, {CommandKind::Seek, -5}},       {Key::Right, {CommandKind::Seek, 5}},
    {Key::PageUp, {CommandKind::SeekLoops, -1}}, {Key::PageDown, {CommandKind::SeekLoops, 1}},
    {Key::Home, {CommandKind::SeekStart, 0}},   {Key::Up, {CommandKind::Select, -1}},
    {Key::Down, {CommandKind::Select, 1}},      {Key::M, {CommandKind::Mute, 0}},
    {Key::S, {CommandKind::Solo, 0}},           {Key::A, {CommandKind::AllOn, 0}},
    {Key::Plus, {CommandKind::Gain, 1}},        {Key::Minus, {CommandKind::Gain, -1}},
    {Key::Q, {CommandKind::Quit, 0}},           {Key::Escape, {CommandKind::Quit, 0}},
    {Key::CtrlC, {CommandKind::Interrupt, 0}},
};

// The help, in the table's order of commands: the keys' names, the long and the short text.
struct KeyText {
    const char* keys;
    const char* meaning;
    const char* hint;
};
constexpr KeyText Texts[] = {
    {"space, p", "pause or resume", "space pause"},
    {"Left, Right", "seek 5 seconds back or forward", "Left Right 5 s"},
    {"Page Up, Page Down", "seek one loop length back or forward", "PgUp PgDn loop"},
    {"Home", "back to tick 0", "Home start"},
    {"Up, Down", "choose a track", "Up Down track"},
    {"m", "mute the chosen track (again: unmute)", "m mute"},
    {"s", "play the chosen track alone (again: all)", "s solo"},
    {"a", "every track on again", "a all"},
    {"+, -", "master gain 1 dB up or down (-40 to +12 dB)", "+- gain"},
    {"q, Esc", "quit (status 0)", "q quit"},
    {"Ctrl-C", "quit (status 130)", nullptr},
};

// A byte sequence and its key. Cursor keys come as CSI or SS3 sequences (ESC [ or ESC O).
struct Sequence {
    const char* bytes;
    Key key;
};
constexpr Sequence Sequences[] = {
    {"\x1b[A", Key::Up},      {"\x1b[B", Key::Down},     {"\x1b[C", Key::Right},
    {"\x1b[D", Key::Left},    {"\x1bOA", Key::Up},       {"\x1bOB", Key::Down},
    {"\x1bOC", Key::Right},   {"\x1bOD", Key::Left},     {"\x1b[5~", Key::PageUp},
    {"\x1b[6~", Key::PageDown}, {"\x1b[H", Key::Home},   {"\x1bOH", Key::Home},
    {"\x1b[1~", Key::Home},   {"\x1b[7~", Key::Home},
};

Key plainKey(char c) {
    switch (c) {
        case ' ': return Key::Space;
        case 'p': case 'P': return Key::P;
        case 'q': case 'Q': return Key::Q;
        case 'm': case 'M': return Key::M;
        case 's': case 'S': return Key::S;
        case 'a': case 'A': return Key::A;
        case '+': case '=': return Key::Plus;
        case '-': case '_': return Key::Minus;
        case '\x03': return Key::CtrlC;
        case '\x1b': return Key::Escape;
        default: return Key::None;
    }
}

// The length of the escape sequence at the start of `s` (which starts with ESC): complete
// when `complete`, else the bytes that may still become one.
size_t escapeLength(const std::string& s, bool& complete) {
    complete = true;
    if (s.size() == 1) {
        complete = false;
        return 1;
    }
    if (s[1] != '[' && s[1] != 'O') return 1;  // ESC then a plain key: Escape, then that key
    // CSI: parameters and intermediates, then a final byte 0x40-0x7e; SS3: one byte.
    size_t i = 2;
    if (s[1] == '[')
        while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x3f) ++i;
    if (i >= s.size()) {
        complete = false;
        return s.size();
    }
    return i + 1;
}

}  // namespace

Command commandFor(Key key) {
    for (const KeyBinding& b : Bindings)
        if (b.key == key) return b.command;
    return {};
}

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
        if (!complete) break;
        Key k = n == 1 ? Key::Escape : Key::None;
        for (const Sequence& q : Sequences)
            if (rest.compare(0, n, q.bytes) == 0 && std::char_traits<char>::length(q.bytes) == n)
                k = q.key;
        if (k != Key::None) keys.push_back(k);
        at += n;
    }
    s.erase(0, at);
    return keys;
}

std::vector<Key> finishPending(KeyDecoder& decoder) {
    std::vector<Key> keys;
    if (decoder.pending == "\x1b") keys.push_back(Key::Escape);
    decoder.pending.clear();  // the start of a sequence that never ended: dropped
    return keys;
}

std::string keyHelp() {
    std::string text = "Keys while tickplay plays on a terminal:\n";
    for (const KeyText& t : Texts) {
        std::string keys = t.keys;
        text += "  " + keys + std::string(keys.size() < 20 ? 20 - keys.size() : 1, ' ') +
                t.meaning + "\n";
    }
    return text;
}

std::string keyHints() {
    std::string text;
    for (const KeyText& t : Texts) {
        if (!t.hint) continue;
        if (!text.empty()) text += "  ";
        text += t.hint;
    }
    return text;
}
