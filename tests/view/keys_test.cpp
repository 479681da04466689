// Terminal input split into keys, and the key table's commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "view/keys.h"

namespace {

// Checks the way from raw terminal bytes to keys, and from keys to commands and their help text.
// Each decoding case feeds its reads one after another to a single decoder, which holds an
// incomplete escape sequence over to the next read, and then ends the input as a pause in typing
// would. The key table test needs no decoder: it asks for the command of each listed key and then
// searches the long help and the short hints for the matching entries.
struct DecodeCase {
    const char* name;
    std::vector<std::string> reads;  // what each read from the terminal gave
    std::vector<Key> keys;           // every key, after the last read and a pause
};

// Empty on purpose: it only ties the case type to the parameterized test below.
class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, GivesTheKeysInOrder) {
    // One decoder for all reads of a case. A fresh one for each read would lose the start of a
    // split sequence, as in the case where Page Up arrives in four pieces.
    KeyDecoder decoder;
    std::vector<Key> keys;
    for (const std::string& bytes : GetParam().reads)
        for (Key k : decodeKeys(decoder, bytes)) keys.push_back(k);
    // An escape byte alone may be the Escape key or the start of a sequence, and only the lack of
    // further bytes settles it. So this call comes after the last read; it yields Escape for a
    // lone one and nothing for a sequence cut off in the middle.
    for (Key k : finishPending(decoder)) keys.push_back(k);
    EXPECT_EQ(keys, GetParam().keys);
    // Holds for the unfinished sequence too: its bytes are dropped, so they cannot mix with the
    // next input.
    EXPECT_TRUE(decoder.pending.empty());
}

// The function at the end turns each case's name into the test's name, so the names must be unique
// and made of letters and digits only. In a new case, mind that a hex escape takes in every hex
// digit after it: "\x1bq" is two bytes, but an escape followed by the letter a needs the literal
// split in two.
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
        DecodeCase{"CtrlCAndCtrlZ", {"\x03\x1a"}, {Key::CtrlC, Key::CtrlZ}},
        DecodeCase{"DigitsAndSigns", {"1290![]{}?"},
                   {Key::Digit1, Key::Digit2, Key::Digit9, Key::Digit0, Key::Bang,
                    Key::LeftBracket, Key::RightBracket, Key::LeftBrace, Key::RightBrace,
                    Key::Question}},
        DecodeCase{"LettersInEitherCase", {"lLhHiInN"},
                   {Key::L, Key::L, Key::H, Key::H, Key::I, Key::I, Key::N, Key::N}},
        DecodeCase{"UnfinishedSequenceIsDropped", {"\x1b[5"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyTable, EveryKeyOfTheHelpHasItsCommand) {
    struct Row {
        Key key;
        CommandKind kind;
        // A signed step for seeking, selecting, songs and gain, but a track index counted from 0
        // for Toggle: Digit1 gives 0, Digit9 gives 8 and Digit0 stands for the tenth track with 9.
        // Elsewhere it is 0.
        int amount;
    };
    const Row rows[] = {
        {Key::Space, CommandKind::Pause, 0},       {Key::P, CommandKind::Song, -1},
        {Key::N, CommandKind::Song, 1},            {Key::Left, CommandKind::Seek, -5},
        {Key::Right, CommandKind::Seek, 5},        {Key::LeftBracket, CommandKind::Seek, -1},
        {Key::RightBracket, CommandKind::Seek, 1}, {Key::LeftBrace, CommandKind::Seek, -30},
        {Key::RightBrace, CommandKind::Seek, 30},  {Key::PageUp, CommandKind::SeekPass, -1},
        {Key::PageDown, CommandKind::SeekPass, 1}, {Key::Home, CommandKind::SeekStart, 0},
        {Key::Up, CommandKind::Select, -1},        {Key::Down, CommandKind::Select, 1},
        {Key::M, CommandKind::Mute, 0},            {Key::S, CommandKind::Solo, 0},
        {Key::A, CommandKind::AllOn, 0},           {Key::Bang, CommandKind::AllOn, 0},
        {Key::Digit1, CommandKind::Toggle, 0},     {Key::Digit5, CommandKind::Toggle, 4},
        {Key::Digit9, CommandKind::Toggle, 8},     {Key::Digit0, CommandKind::Toggle, 9},
        {Key::Plus, CommandKind::Gain, 1},         {Key::Minus, CommandKind::Gain, -1},
        {Key::L, CommandKind::LoopLimit, 0},       {Key::H, CommandKind::Help, 0},
        {Key::Question, CommandKind::Help, 0},     {Key::I, CommandKind::Info, 0},
        {Key::CtrlZ, CommandKind::Suspend, 0},     {Key::Q, CommandKind::Quit, 0},
        {Key::Escape, CommandKind::Quit, 0},       {Key::CtrlC, CommandKind::Interrupt, 0},
        {Key::None, CommandKind::None, 0},
    };
    for (const Row& r : rows) {
        Command c = commandFor(r.key);
        // The key is printed as its number, so a failure tells which row of the table it came
        // from.
        EXPECT_EQ(c.kind, r.kind) << static_cast<int>(r.key);
        EXPECT_EQ(c.amount, r.amount) << static_cast<int>(r.key);
    }
    std::string help = keyHelp();
    // Each entry is searched with a line break and two blanks in front, so it must begin a help
    // line and not just occur in a description. The blank after "l" and "i" keeps a longer word
    // with the same first letter from matching.
    for (const char* named : {"space", "Left, Right", "[, ]", "{, }", "Page Up, Page Down", "Home",
                              "Up, Down", "1 to 9, 0", "a, !", "+, -", "l ", "n, p", "h, ?", "i ",
                              "Ctrl-Z", "q, Esc", "Ctrl-C"})
        EXPECT_NE(help.find("\n  " + std::string(named)), std::string::npos) << named;
    // The short forms: the brief one (a small window's) is a part of the whole one.
    for (const char* hint : {"space pause", "h help", "q quit"}) {
        EXPECT_NE(keyHints(true).find(hint), std::string::npos) << hint;
        EXPECT_NE(keyHints().find(hint), std::string::npos) << hint;
    }
    // Shows that the brief form really leaves hints out; without this check, returning the full
    // text for both would pass.
    EXPECT_EQ(keyHints(true).find("m mute"), std::string::npos);
}

}  // namespace
