// tickplay playing through ALSA with configurations of the test's own: the file plugin over
// null records exactly what the device was given, and PCMs that cannot open show how the
// program ends when there is no device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/song_builder.h"
#include "support/sound_server_alsa.h"
#include "support/temp_dir.h"

namespace {

struct DevicePlaybackTest : ::testing::Test {
    TempDir dir;
    std::string song;

    void SetUp() override {
        song = writeTonesSong(dir);
        writeAlsaConfig(dir.file("alsa.conf"), fileSinkPcm(dir.file("out.raw")));
    }

    ProgramResult play(const std::vector<std::string>& arguments,
                       const std::string& config = "alsa.conf") {
        ProgramRun run;
        run.arguments = arguments;
        run.workingDirectory = dir.path;
        run.environment = {"ALSA_CONFIG_PATH=" + dir.file(config)};
        return runProgram(run);
    }
};

TEST_F(DevicePlaybackTest, TheDeviceGetsExactlyTheBytesOfTheRenderedStream) {
    ProgramResult rendered = play({"--ticks", "25", "--output", "-", song});
    ASSERT_EQ(rendered.exitStatus, 0) << rendered.err;
    ASSERT_EQ(rendered.out.size(), 25u * 4800 * 8);

    ProgramResult played = play({"--ticks", "25", song});
    EXPECT_EQ(played.exitStatus, 0) << played.err;
    EXPECT_EQ(played.out, "");
    EXPECT_EQ(played.err.find("ALSA"), std::string::npos) << played.err;
    std::vector<uint8_t> device = readFileBytes(dir.file("out.raw"));
    EXPECT_EQ(device.size(), rendered.out.size());
    EXPECT_TRUE(device == std::vector<uint8_t>(rendered.out.begin(), rendered.out.end()));
    // Both runs write the same status lines.
    EXPECT_EQ(played.err, rendered.err);
}

// The render options act on the device as on a render: the same bytes.
TEST_F(DevicePlaybackTest, FadeGainAndDeclickReachTheDeviceAsTheyReachARender) {
    const std::vector<std::string> options = {"-q", "--ticks", "12", "--fade", "0.3",
                                              "--gain", "-4", "--declick", "3"};
    std::vector<std::string> render = options, device = options;
    render.insert(render.end(), {"--output", "-", song});
    device.push_back(song);
    ProgramResult rendered = play(render);
    ASSERT_EQ(rendered.exitStatus, 0) << rendered.err;
    ASSERT_EQ(rendered.out.size(), (12u * 4800 + 14400) * 8);
    ProgramResult played = play(device);
    EXPECT_EQ(played.exitStatus, 0) << played.err;
    std::vector<uint8_t> bytes = readFileBytes(dir.file("out.raw"));
    EXPECT_TRUE(bytes == std::vector<uint8_t>(rendered.out.begin(), rendered.out.end()));
}

TEST_F(DevicePlaybackTest, ADeviceThatCannotOpenEndsTheProgramWithItsLinesAndWhatToDo) {
    writeAlsaConfig(dir.file("none.conf"), MissingPcm);
    const std::string hint =
        "tickplay: no sound device here: render with -o FILE.wav, or list devices with "
        "--list-devices\n";
    struct Case {
        std::vector<std::string> options;
        std::string config;
        std::string lines;
    } cases[] = {
        {{}, "none.conf",
         "tickplay: cannot open audio device 'default': No such file or directory\n"
         "ao_win32: unable to open wave mapper device\n" + hint},
        {{"-D", "no-such-pcm"}, "alsa.conf",
         "tickplay: cannot open audio device 'no-such-pcm': No such file or directory\n"
         "ao_win32: unable to open wave mapper device\n" + hint},
        {{"--device", "integersonly", "--ticks", "5"}, "alsa.conf",
         "tickplay: cannot open audio device 'integersonly': Invalid argument\n"
         "ao_win32: format not supported\n" + hint},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.options;
        arguments.push_back(song);
        ProgramResult r = play(arguments, c.config);
        SCOPED_TRACE(r.err);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.out, "");
        // The lines end the output. Before them come only start-up's reports (the test
        // has no drum files): the device is opened before the first tick, so no status line,
        // and no library chatter.
        ASSERT_GE(r.err.size(), c.lines.size());
        EXPECT_EQ(r.err.substr(r.err.size() - c.lines.size()), c.lines);
        EXPECT_EQ(r.err.find('['), std::string::npos);
        EXPECT_EQ(r.err.find("ALSA"), std::string::npos);
    }
}

}  // namespace
