// The player's keys: the bytes a terminal sends for them, and the one table that maps each key
// to a command (pause, seek, track choice, mute, solo, gain, quit). --help-keys and the view's
// bottom line are printed from the same table.
#pragma once

#include <string>
#include <vector>

enum class Key {
    None,
    Space, P, Q, Escape, CtrlC,
    Left, Right, Up, Down, PageUp, PageDown, Home,
    M, S, A, Plus, Minus,
};

enum class CommandKind {
    None,
    Pause,      // pause or resume
    Seek,       // amount: seconds (negative: back)
    SeekLoops,  // amount: loop lengths
    SeekStart,  // back to tick 0
    Select,     // amount: tracks down (negative: up)
    Mute,       // the chosen track on or off
    Solo,       // the chosen track alone (again: all on)
    AllOn,      // every track on again
    Gain,       // amount: dB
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

// One line per key group ("space, p   pause or resume"), for --help-keys.
std::string keyHelp();
// The short form for the bottom line of the view.
std::string keyHints();
