// The player's keys: the bytes a terminal sends for them, and the one table that maps each key
// to a command (pause, seek, track choice, mute, solo, gain, songs, screens, quit).
// --help-keys, the help screen and the view's bottom line are printed from the same table.
// Nothing here knows of a terminal's settings: the POSIX and the Windows console code both
// feed it bytes.
#pragma once

#include <string>
#include <vector>

enum class Key {
    None,
    Space, P, Q, Escape, CtrlC,
    Left, Right, Up, Down, PageUp, PageDown, Home,
    M, S, A, Plus, Minus,
    Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9, Digit0,
    Bang, LeftBracket, RightBracket, LeftBrace, RightBrace,
    L, H, Question, I, N, CtrlZ,
};

enum class CommandKind {
    None,
    Pause,      // pause or resume
    Seek,       // amount: seconds (negative: back)
    SeekPass,   // amount: passes through the loop (the start of the next one, or -1: the last)
    SeekStart,  // back to tick 0
    Select,     // amount: tracks down (negative: up)
    Mute,       // the chosen track on or off
    Solo,       // the chosen track alone (again: all on)
    AllOn,      // every track on again
    Toggle,     // amount: the track (0-15) muted or on again
    Gain,       // amount: dB
    LoopLimit,  // the loop limit on (end after this pass, with the fade) or off (for ever)
    Song,       // amount: songs on (negative: back) in the list
    Help,       // the help screen
    Info,       // the song's information screen
    Suspend,    // Ctrl-Z: stop the program, as the terminal's suspend character does
    Quit,       // status 0
    Interrupt,  // Ctrl-C: status 130
};

struct Command {
    CommandKind kind = CommandKind::None;
    int amount = 0;
};

// The command of a key (kind None for a key the player does not use).
Command commandFor(Key key);

// Splits terminal input into keys. Bytes of a sequence that is not complete yet stay in
// `pending` for the next call; a lone Escape is only known once no byte follows it, so
// finishPending turns what is left (after a short wait without input) into keys.
struct KeyDecoder {
    std::string pending;
};
std::vector<Key> decodeKeys(KeyDecoder& decoder, const std::string& bytes);
std::vector<Key> finishPending(KeyDecoder& decoder);

// One line per key group ("space   pause or resume"), for --help-keys and the help screen.
std::string keyHelp();
// The short form for the bottom line of the view; `brief`: only the few keys a small window
// keeps (pause, help, quit).
std::string keyHints(bool brief = false);
