/*
 * Checks the way from a source folder to blocks the engine can play. Source files go into a
 * temporary folder, are read into a content project, and the blocks found there pass through the
 * engine's own header readers and into a sound world on a null output. Input that must be refused
 * gets a folder to itself, so a refusal can only come from that file. The content tool is also run
 * as a separate process, judged by its exit code and exact output.
 */
#include <gtest/gtest.h>

#include "content/content_project.h"
#include "content/content_source.h"
#include "sound_fixture.h"
#include "support/memory_environment.h"
#include "support/temp_directory.h"
#include "support/vantor_process.h"

namespace torven {
namespace {

// Align and byte rate are derived from the arguments: mono 16-bit at 22050 gives 1 * 16 / 8 = 2
// bytes a frame and 44100 bytes a second.
std::string riff_wave(u16 tag, u16 channels, u32 rate, u16 bits, const std::string& data) {
    std::string fmt(16, '\0');
    const u16 align = static_cast<u16>(channels * bits / 8);
    const u32 bytes_per_second = rate * align;
    std::memcpy(&fmt[0], &tag, 2);
    std::memcpy(&fmt[2], &channels, 2);
    std::memcpy(&fmt[4], &rate, 4);
    std::memcpy(&fmt[8], &bytes_per_second, 4);
    std::memcpy(&fmt[12], &align, 2);
    std::memcpy(&fmt[14], &bits, 2);
    auto chunk = [](const char* id, const std::string& body) {
        std::string c(id, 4);
        u32 n = static_cast<u32>(body.size());
        c.append(reinterpret_cast<const char*>(&n), 4);
        // An odd body gets a zero byte after it so that the next chunk starts at an even offset;
        // the size in n does not count that byte.
        return c + body + (n % 2 ? std::string(1, '\0') : std::string());
    };
    // The three-byte LIST chunk comes first, so the reader has to step over a chunk and its pad
    // byte before it reaches fmt.
    std::string body = "WAVE" + chunk("LIST", "abc") + chunk("fmt ", fmt) + chunk("data", data);
    u32 n = static_cast<u32>(body.size());
    return "RIFF" + std::string(reinterpret_cast<const char*>(&n), 4) + body;
}

TEST(SoundSource, WavFilesAndEnvironmentsBecomeBlocksTheSoundWorldPlays) {
    test::TempDirectory source;
    // The explicit length keeps the zero bytes in the string. As little-endian 16-bit samples
    // these are 16, -16, 16, -16.
    const std::string samples("\x10\x00\xf0\xff\x10\x00\xf0\xff", 8);
    source.write_file("beep.wav", riff_wave(1, 1, 22050, 16, samples));
    std::vector<u8> ogg = test::read_fixture("quarter_second.ogg");
    // Ogg bytes under a .wav name: the Vorbis tag expected below shows that the contents decide
    // the format, not the extension.
    source.write_file("music.wav", std::string(ogg.begin(), ogg.end()));
    source.write_file("hall.sound_environment", "decay_time = 5.5\nroom = -500\n");

    content::ContentProject project;
    std::string why;
    ASSERT_TRUE(content::read_source_folder(source.path(), project, &why)) << why;
    const std::vector<u8>& beep = project.find("wav", "beep")->variants[0].data;
    WavHeader header;
    ASSERT_EQ(read_wav_header(beep.data(), static_cast<u32>(beep.size()), header), nullptr);
    EXPECT_EQ(header.format.samples_per_sec, 22050u);
    EXPECT_EQ(header.data_size, 8u);
    EXPECT_EQ(std::memcmp(beep.data() + 64, samples.data(), 8), 0);
    const std::vector<u8>& music = project.find("wav", "music")->variants[0].data;
    ASSERT_EQ(read_wav_header(music.data(), static_cast<u32>(music.size()), header), nullptr);
    EXPECT_EQ(header.format.format_tag, wav_format_vorbis);
    EXPECT_EQ(header.format.channels, 2);
    const std::vector<u8>& hall = project.find("sound_environment", "hall")->variants[0].data;
    audio::I3dl2Reverb reverb;
    ASSERT_TRUE(read_sound_environment(hall.data(), static_cast<u32>(hall.size()), reverb));
    EXPECT_EQ(reverb.decay_time, 5.5f);
    EXPECT_EQ(reverb.room, -500);
    // The file does not set reflections, so this value is the default for a key left out.
    EXPECT_EQ(reverb.reflections, -602);

    audio::NullOutput out;
    SoundWorld world(nullptr, nullptr, false, &out);
    EXPECT_NE(world.play(test::resource(beep), false, 0), 0u);
    EXPECT_NE(world.play(test::resource(music), false, 0), 0u);

    // The cut at 40 falls inside the fmt body: 12 bytes of RIFF and WAVE, 12 of LIST and 8 of fmt
    // header put its start at 32, leaving 8 of its 16 bytes.
    const std::pair<const char*, std::string> bad[] = {
        {"plain.wav", "just text"},
        {"cut.wav", riff_wave(1, 1, 22050, 16, samples).substr(0, 40)},
        {"odd.sound_environment", "colour = 3\n"},
    };
    for (const auto& [name, bytes] : bad) {
        test::TempDirectory folder;
        folder.write_file(name, bytes);
        content::ContentProject refused;
        EXPECT_FALSE(content::read_source_folder(folder.path(), refused, &why)) << name;
    }
}

// The content tool decodes every Ogg stream whole through the engine's
// decoder: one that falls short of the length its last page gives (here a
// damaged packet ends the decoding) fails the build, naming the file.
TEST(SoundSource, ToolRefusesAnOggStreamThatDoesNotDecodeWhole) {
    struct Case {
        std::vector<u8> stream;
        int exit_code;
        const char* output;
    };
    const Case cases[] = {
        {test::read_fixture("quarter_second.ogg"), 0, ""},
        {test::read_vorbis_seed("residue_first_packet_mended"), 1,
         "vantor_content: sounds/damaged.wav: the Ogg Vorbis stream decodes to 7872 of the 11025 frames its last "
         "page gives\n"},
    };
    for (const Case& c : cases) {
        test::TempDirectory source;
        std::filesystem::create_directory(source / "sounds");
        source.write_file("sounds/damaged.wav", std::string(c.stream.begin(), c.stream.end()));
        test::TempDirectory built;
        const int exit_code = test::wait_for_exit(test::start_vantor(
            VANTOR_CONTENT_EXECUTABLE, {"build", source.path(), built.path()}, built.path(), built / "tool.txt", 60));
        EXPECT_EQ(exit_code, c.exit_code);
        // The whole output is compared, so a build that succeeds must print nothing.
        EXPECT_EQ(built.read_file("tool.txt"), c.output);
    }
}

}  // namespace
}  // namespace torven
