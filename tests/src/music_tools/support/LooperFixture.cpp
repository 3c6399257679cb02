/*
 * Writes WAV clips for looper tests, drives a Looper in chunks, and records its output and
 * notifications. render() refills left and right, which onsets() can then scan.
 */
#include "LooperFixture.h"

#include <fstream>

#include "audio/ExtAudioFile.h"

// Stereo clips carry the value on the left and its negative on the right, so swapped channels show
// up.
std::string writeConstantClip(const testsupport::TempDir& dir, const std::string& name, uint32_t frames, float value,
                              bool stereo) {
  const std::string path = dir / (name + ".wav");
  const UInt32 channels = stereo ? 2 : 1;
  const auto format = makeLinearPCMFormat(44100, channels, 32, kAudioFormatFlagsNativeFloatPacked);
  std::unique_ptr<plat::ExtAudioFile> file;
  EXPECT_EQ(plat::ExtAudioFile::create(path, kAudioFileWAVEType, format, file), 0);
  std::vector<float> samples;
  for (uint32_t i = 0; i < frames; ++i) {
    samples.push_back(value);
    if (stereo) samples.push_back(-value);
  }
  AudioBufferList list;
  // One interleaved buffer holds both channels: 100 stereo frames are 200 floats, or 800 bytes.
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {channels, static_cast<UInt32>(samples.size() * sizeof(float)), samples.data()};
  EXPECT_EQ(file->write(frames, list), 0);
  EXPECT_EQ(file->close(), 0);
  return path;
}

std::string writeEightBitWav(const testsupport::TempDir& dir, const std::string& name, uint32_t rate,
                             uint32_t frames) {
  const std::string path = dir / (name + ".wav");
  std::string header;
  // Writes the low byte first, as WAV needs: 44100 (0xAC44) becomes 44 AC.
  const auto put = [&header](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) header.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  header += "RIFF";
  // The size counts what follows it: 4 bytes for "WAVE", 24 for the format chunk, 8 for the data
  // header, and one byte per frame.
  put(36 + frames, 4);
  header += "WAVEfmt ";
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // mono
  put(rate, 4);
  put(rate, 4);  // bytes a second
  put(1, 2);     // bytes a frame
  put(8, 2);
  header += "data";
  put(frames, 4);
  std::ofstream out(path, std::ios::binary);
  out << header;
  // 0x80 is silence in unsigned 8-bit audio. Writing in blocks keeps long clips out of memory:
  // 150000 frames go out as 65536, 65536 and 18928.
  const std::string block(1 << 16, '\x80');
  for (uint32_t left = frames; left > 0;) {
    const uint32_t n = std::min<uint32_t>(left, static_cast<uint32_t>(block.size()));
    out.write(block.data(), n);
    left -= n;
  }
  EXPECT_TRUE(out.good());
  return path;
}

LooperFixture::LooperFixture() {
  data = std::static_pointer_cast<KOVMetronomeData>(KOVMetronomeData::staticClass().make());
  settings = std::static_pointer_cast<KOVMetronomeSettings>(KOVMetronomeSettings::staticClass().make());
  looper = std::make_unique<Looper>(*data, *settings);
  auto& center = plat::NotificationCenter::defaultCenter();
  for (const char* name : {kChangeToNextBar, kBeatSync, kAccBeatSync}) {
    center.addObserver(
        this,
        [this](const plat::Notification& n) {
          posted.push_back(n.name);
          if (n.name == kBeatSync) beats.push_back(n.userInfo["beatNumber"].integerValue());
        },
        name);
  }
}

// The callbacks capture this, so they must be removed before the fixture goes.
LooperFixture::~LooperFixture() { plat::NotificationCenter::defaultCenter().removeObserver(this); }

// chunk must be above zero or the loop would not advance; 1000 frames in chunks of 512 are 512 and
// 488. The -1 fill makes samples the looper left unwritten visible.
void LooperFixture::render(uint32_t total, uint32_t chunk) {
  left.assign(total, -1);
  right.assign(total, -1);
  for (uint32_t done = 0; done < total;) {
    const uint32_t n = std::min(chunk, total - done);
    looper->fillLeftBuffer(left.data() + done, right.data() + done, n);
    done += n;
  }
}

// An onset is a non-zero sample at the start or after a zero: 0, 5, 7, 0, 3 gives 1 and 4.
std::vector<size_t> LooperFixture::onsets(const std::vector<int32_t>& channel) {
  std::vector<size_t> found;
  for (size_t i = 0; i < channel.size(); ++i) {
    if (channel[i] != 0 && (i == 0 || channel[i - 1] == 0)) found.push_back(i);
  }
  return found;
}
