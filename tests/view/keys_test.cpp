// Terminal input split into keys, and the key table's commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "view/keys.h"

namespace {

// Follows terminal input from raw bytes to commands: decodeKeys splits each read into keys,
// keeping an unfinished sequence in the decoder, finishPending settles what is left once input
// pauses, and commandFor maps a key to a command and an amount. The decoding cases are
// table-driven, each listing its reads and the keys expected from all of them together. The last
// test goes through the key table and looks for the key names in the help.
struct DecodeCase {
    const char* name;
    std::vector<std::string> reads;  // what each read from the terminal gave
    std::vector<Key> keys;           // every key, after the last read and a pause
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, GivesTheKeysInOrder) {
    // One decoder serves all the reads of a case, since a sequence cut between two reads is
    // completed from its pending bytes.
    KeyDecoder decoder;
    std::vector<Key> keys;
    for (const std::string& bytes : GetParam().reads)
        for (Key k : decodeKeys(decoder, bytes)) keys.push_back(k);
    // Stands for the pause after the last read. Only then is a lone escape byte known to be the
    // Escape key: deciding sooner would make a split cursor key quit, as Escape maps to Quit.
    for (Key k : finishPending(decoder)) keys.push_back(k);
    EXPECT_EQ(keys, GetParam().keys);
    EXPECT_TRUE(decoder.pending.empty());
}

// Case names become test names, so they must be unique and hold only letters and digits. In the
// byte strings a \x escape takes in every hex digit after it: "\x1b[A" ends at the bracket, but a
// letter A to F or a digit straight after 1b would be swallowed.
INSTANTIATE_TEST_SUITE_P(
    Input, DecodeTest,
    ::testing::Values(
        DecodeCase{"PlainKeys", {" pqmsa+-=_"},
                   {Key::Space, Key::P, Key::Q, Key::M, Key::S, Key::A, Key::Plus, Key::Minus,
                    Key::Plus, Key::Minus}},
        DecodeCase{"CursorKeysBothForms",
                   {"\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA\x1bOD"},
                   {Key::Up, Key::Down, Key::Right, Key::Left, Key::Up, Key::Left}},
        DecodeCase{"PagesAndHome", {"\x1b[5~\x1b[6~\x1b[H\x1b[1~\x1bOH"},
                   {Key::PageUp, Key::PageDown, Key::Home, Key::Home, Key::Home}},
        DecodeCase{"SequenceSplitAcrossReads", {"\x1b", "[", "5", "~q"}, {Key::PageUp, Key::Q}},
        DecodeCase{"LoneEscapeOnceNothingFollows", {"\x1b"}, {Key::Escape}},
        DecodeCase{"EscapeThenAPlainKey", {"\x1bq"}, {Key::Escape, Key::Q}},
        DecodeCase{"UnknownSequencesAndBytesAreSkipped", {"\x1b[15~x\x1b[1;5Cp\r"}, {Key::P}},
        DecodeCase{"CtrlC", {"\x03"}, {Key::CtrlC}},
        DecodeCase{"UnfinishedSequenceIsDropped", {"\x1b[5"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyTable, EveryKeyOfTheHelpHasItsCommand) {
    struct Row {
        Key key;
        CommandKind kind;
        int amount;
    };
    // The sign of the amount gives the direction, and commands without one carry 0. Ctrl-C maps to
    // Interrupt, apart from the Quit of q and Escape, so the two ways of ending can be told apart.
    const Row rows[] = {
        {Key::Space, CommandKind::Pause, 0},       {Key::P, CommandKind::Pause, 0},
        {Key::Left, CommandKind::Seek, -5},        {Key::Right, CommandKind::Seek, 5},
        {Key::PageUp, CommandKind::SeekLoops, -1}, {Key::PageDown, CommandKind::SeekLoops, 1},
        {Key::Home, CommandKind::SeekStart, 0},    {Key::Up, CommandKind::Select, -1},
        {Key::Down, CommandKind::Select, 1},       {Key::M, CommandKind::Mute, 0},
        {Key::S, CommandKind::Solo, 0},            {Key::A, CommandKind::AllOn, 0},
        {Key::Plus, CommandKind::Gain, 1},         {Key::Minus, CommandKind::Gain, -1},
        {Key::Q, CommandKind::Quit, 0},            {Key::Escape, CommandKind::Quit, 0},
        {Key::CtrlC, CommandKind::Interrupt, 0},   {Key::None, CommandKind::None, 0},
    };
    for (const Row& r : rows) {
        Command c = commandFor(r.key);
        EXPECT_EQ(c.kind, r.kind) << static_cast<int>(r.key);
        EXPECT_EQ(c.amount, r.amount) << static_cast<int>(r.key);
    }
    // Only the key names are looked for, so the rest of the help's wording can change without
    // breaking this test.
    std::string help = keyHelp();
    for (const char* named : {"space, p", "Left, Right", "Page Up, Page Down", "Home", "Up, Down",
                              "+, -", "q, Esc", "Ctrl-C"})
        EXPECT_NE(help.find(named), std::string::npos) << named;
}

}  // namespace
