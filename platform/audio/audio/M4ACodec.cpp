#include "audio/M4ACodec.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "audio/CodecLibraries.h"

namespace plat {

namespace {

// The loaded codec libraries: every call below is made after an open or a
// create found them (codecLibraries()).
const CodecLibraries& lib() { return *codecLibraries(); }

std::string avText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  lib().av_strerror(error, text, sizeof text);
  return text;
}

// Sample `i` of channel `c` of a decoded frame, as float.
float sampleOf(const AVFrame& f, int channels, int c, int i) {
  switch (f.format) {
    case AV_SAMPLE_FMT_FLTP:
      return reinterpret_cast<const float*>(f.extended_data[c])[i];
    case AV_SAMPLE_FMT_FLT:
      return reinterpret_cast<const float*>(f.extended_data[0])[i * channels + c];
    case AV_SAMPLE_FMT_S16P:
      return float(reinterpret_cast<const int16_t*>(f.extended_data[c])[i]) / 32768.0f;
    case AV_SAMPLE_FMT_S16:
      return float(reinterpret_cast<const int16_t*>(f.extended_data[0])[i * channels + c]) / 32768.0f;
    case AV_SAMPLE_FMT_S32P:
      return float(double(reinterpret_cast<const int32_t*>(f.extended_data[c])[i]) / 2147483648.0);
    case AV_SAMPLE_FMT_S32:
      return float(double(reinterpret_cast<const int32_t*>(f.extended_data[0])[i * channels + c]) / 2147483648.0);
    default:
      return 0.0f;
  }
}

// AAC packets in one fragment of a written file: about a second at 44.1 kHz.
constexpr int kPacketsPerFragment = 43;

// The libraries report problems through their return codes, which reach
// callers as statuses; their own chatter on stderr is switched off.
void quietLibraries() {
  static const bool once = [] {
    lib().av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)once;
}

}  // namespace

bool aacEncodingAvailable() {
  static const bool available = codecLibraries() != nullptr && lib().avcodec_find_encoder(AV_CODEC_ID_AAC) != nullptr &&
                                lib().av_guess_format("mp4", nullptr, nullptr) != nullptr;
  return available;
}

// --- Writing -----------------------------------------------------------------

struct M4AWriter::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int channels = 0;
  int filled = 0;  // frames in `frame` so far
  int64_t pts = 0;
  bool headerWritten = false;
  bool finished = false;
  std::string failure;  // the libraries' reason for the last failure
  std::string path;
  int packetsInFragment = 0;
  bool headerOut = false;
  // Where the last fragment known to be whole on disk ends (0: none yet).
  int64_t wholeBytes = 0;

  ~State() {
    if (format && headerWritten && !finished) lib().av_write_trailer(format);
    lib().av_frame_free(&frame);
    lib().av_packet_free(&packet);
    lib().avcodec_free_context(&codec);
    if (format) {
      if (format->pb) lib().avio_closep(&format->pb);
      lib().avformat_free_context(format);
    }
  }

  // Hands packets the encoder has ready to the muxer.
  int drain() {
    for (;;) {
      int r = lib().avcodec_receive_packet(codec, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
      if (r < 0) return r;
      lib().av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      r = lib().av_interleaved_write_frame(format, packet);
      if (r < 0) return r;
      // The header goes out with the first packet of sound (the encoder's
      // priming comes before it), so that even a file cut within its first
      // second keeps some.
      ++packetsInFragment;
      if (packetsInFragment == kPacketsPerFragment || (!headerOut && packetsInFragment == 2)) {
        if ((r = cutFragment()) < 0) return r;
      }
    }
  }

  // Writes the fragment held so far (the first time the header before it)
  // and notes where the file ends once it is all on disk (the library's
  // file output writes the rest of a short write again, so a full disk
  // shows as its error).
  int cutFragment() {
    if (!headerOut) {
      headerOut = true;
      if (const int r = lib().av_write_frame(format, nullptr); r < 0) return r;
    }
    packetsInFragment = 0;
    if (const int r = lib().av_write_frame(format, nullptr); r < 0) return r;
    lib().avio_flush(format->pb);
    if (format->pb->error < 0) return format->pb->error;
    wholeBytes = lib().avio_seek(format->pb, 0, SEEK_CUR);
    return 0;
  }

  // Keeps the first failure's reason; from then on nothing more is encoded,
  // and finishing cuts the file back to its whole fragments.
  OSStatus fail(int error) {
    if (failure.empty()) {
      failure = avText(error);
      if (wholeBytes == 0) failure += "; it held no playable audio yet and was removed";
    }
    return kAudioFileUnspecifiedError;
  }

  // After a failure, once the output is closed: the file keeps its whole
  // fragments, or goes when it has none.
  void cutBack() const {
    if (wholeBytes == 0) {
      ::unlink(path.c_str());
    } else {
      ::truncate(path.c_str(), wholeBytes);
    }
  }

  int sendFrame() {
    if (filled == 0) return 0;
    // Made writable (by write()) before it was filled.
    frame->nb_samples = filled;
    frame->pts = pts;
    pts += filled;
    filled = 0;
    if (const int r = lib().avcodec_send_frame(codec, frame); r < 0) return r;
    return drain();
  }
};

OSStatus M4AWriter::create(const std::string& path, double sampleRate, UInt32 channels,
                           std::unique_ptr<M4AWriter>& writer, std::string* message) {
  writer.reset();
  if (codecLibraries() == nullptr) {
    return audioFileFailure(message, kAudioFileUnsupportedDataFormatError,
                            "AAC encoding is not available: the codec libraries cannot be loaded");
  }
  quietLibraries();
  const AVCodec* encoder = lib().avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!encoder || channels == 0 || channels > 8 || !(sampleRate >= 1)) {
    return audioFileFailure(message, kAudioFileUnsupportedDataFormatError,
                            "AAC encoding is not available for this format");
  }
  auto s = std::make_unique<State>();
  s->channels = int(channels);
  if (lib().avformat_alloc_output_context2(&s->format, nullptr, "mp4", path.c_str()) < 0 || !s->format) {
    return audioFileFailure(message, kAudioFileUnsupportedFileTypeError, "MPEG-4 files cannot be written");
  }
  s->stream = lib().avformat_new_stream(s->format, nullptr);
  s->codec = lib().avcodec_alloc_context3(encoder);
  s->frame = lib().av_frame_alloc();
  s->packet = lib().av_packet_alloc();
  if (!s->stream || !s->codec || !s->frame || !s->packet) {
    return audioFileFailure(message, kAudio_MemFullError, "Not enough memory to encode AAC");
  }
  s->codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
  s->codec->sample_rate = int(sampleRate);
  lib().av_channel_layout_default(&s->codec->ch_layout, int(channels));
  s->codec->bit_rate = 96000 * int(channels);
  s->codec->time_base = AVRational{1, int(sampleRate)};
  if (s->format->oformat->flags & AVFMT_GLOBALHEADER) s->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (int r = lib().avcodec_open2(s->codec, encoder, nullptr); r < 0) {
    return audioFileFailure(message, kAudioFileUnsupportedDataFormatError,
                            "The AAC encoder refused the format: " + avText(r));
  }
  lib().avcodec_parameters_from_context(s->stream->codecpar, s->codec);
  s->stream->time_base = s->codec->time_base;
  s->frame->format = AV_SAMPLE_FMT_FLTP;
  s->frame->nb_samples = s->codec->frame_size > 0 ? s->codec->frame_size : 1024;
  lib().av_channel_layout_copy(&s->frame->ch_layout, &s->codec->ch_layout);
  s->frame->sample_rate = s->codec->sample_rate;
  if (lib().av_frame_get_buffer(s->frame, 0) < 0)
    return audioFileFailure(message, kAudio_MemFullError, "Not enough memory to encode AAC");
  if (int r = lib().avio_open(&s->format->pb, path.c_str(), AVIO_FLAG_WRITE); r < 0) {
    const OSStatus status = r == AVERROR(EACCES) ? kAudioFilePermissionsError : kAudioFileUnspecifiedError;
    return audioFileFailure(message, status, "Couldn't create \"" + path + "\": " + avText(r));
  }
  // Fragments of about a second, each of which stands alone once written,
  // cut here (cutFragment): a file whose writing fails part way (a full
  // disk) is cut back to its whole fragments and plays up to there. The
  // header waits for the first packet, so that it carries the edit list
  // which hides the encoder's priming.
  AVDictionary* options = nullptr;
  lib().av_dict_set(&options, "movflags", "frag_custom+delay_moov+default_base_moof", 0);
  const int header = lib().avformat_write_header(s->format, &options);
  lib().av_dict_free(&options);
  if (header < 0) {
    return audioFileFailure(message, kAudioFileUnspecifiedError,
                            "Couldn't write to \"" + path + "\": " + avText(header));
  }
  s->headerWritten = true;
  s->path = path;
  writer.reset(new M4AWriter(std::move(s)));
  return noErr;
}

M4AWriter::M4AWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
M4AWriter::~M4AWriter() = default;

OSStatus M4AWriter::write(const float* samples, UInt32 frames) {
  State& s = *state_;
  if (s.finished) return kAudioFileNotOpenError;
  if (!s.failure.empty()) return kAudioFileUnspecifiedError;
  const int capacity = s.frame->nb_samples;
  UInt32 done = 0;
  while (done < frames) {
    if (s.filled == 0 && lib().av_frame_make_writable(s.frame) < 0) return kAudio_MemFullError;
    const int n = std::min<int>(capacity - s.filled, int(frames - done));
    for (int c = 0; c < s.channels; ++c) {
      auto* to = reinterpret_cast<float*>(s.frame->extended_data[c]) + s.filled;
      for (int i = 0; i < n; ++i)
        to[i] = samples[(std::size_t(done) + std::size_t(i)) * std::size_t(s.channels) + std::size_t(c)];
    }
    s.filled += n;
    done += UInt32(n);
    if (s.filled == capacity) {
      if (const int r = s.sendFrame(); r < 0) return s.fail(r);
    }
  }
  return noErr;
}

OSStatus M4AWriter::finish() {
  State& s = *state_;
  if (s.finished) return kAudioFileNotOpenError;
  s.finished = true;
  if (s.failure.empty()) {
    int r = s.sendFrame();  // the short last frame
    if (r >= 0) r = lib().avcodec_send_frame(s.codec, nullptr);
    if (r >= 0) r = s.drain();
    if (r >= 0) r = lib().av_write_trailer(s.format);
    if (r < 0) s.fail(r);
  }
  const int closed = lib().avio_closep(&s.format->pb);
  if (closed < 0) s.fail(closed);
  if (s.failure.empty()) return noErr;
  s.cutBack();
  return kAudioFileUnspecifiedError;
}

const std::string& M4AWriter::failureReason() const { return state_->failure; }

// --- Reading -----------------------------------------------------------------

struct M4AReader::State {
  std::string path;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int channels = 0;
  double rate = 0;
  SInt64 length = 0;
  std::vector<float> pending;  // decoded, interleaved, not yet handed out
  std::size_t pendingAt = 0;
  bool ended = false;
  bool resynchronises = false;  // MPEG audio: frames stand alone

  ~State() {
    lib().av_frame_free(&frame);
    lib().av_packet_free(&packet);
    lib().avcodec_free_context(&codec);
    if (format) lib().avformat_close_input(&format);
  }

  // Only called once everything pending was handed out. Samples before
  // time 0 are the encoder's priming, which the file's edit list hides.
  void take(const AVFrame& f) {
    pending.clear();
    pendingAt = 0;
    int first = 0;
    if (f.best_effort_timestamp != AV_NOPTS_VALUE && f.best_effort_timestamp < 0) {
      // A time too far back to convert (INT64_MIN) drops the whole frame too.
      const int64_t at = lib().av_rescale_q(f.best_effort_timestamp, codec->pkt_timebase, AVRational{1, int(rate)});
      first = at <= -int64_t(f.nb_samples) ? f.nb_samples : int(-at);
    }
    for (int i = first; i < f.nb_samples; ++i) {
      for (int c = 0; c < channels; ++c) pending.push_back(sampleOf(f, channels, c, i));
    }
  }

  // Decodes until something is pending or the input ends; false on damage.
  bool decodeMore() {
    while (pendingAt == pending.size()) {
      int r = lib().avcodec_receive_frame(codec, frame);
      if (r >= 0) {
        take(*frame);
        continue;
      }
      if (r == AVERROR_EOF) return true;
      if (r != AVERROR(EAGAIN)) return false;
      if (ended) return true;
      r = lib().av_read_frame(format, packet);
      if (r == AVERROR_EOF) {
        ended = true;
        lib().avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (r < 0) return false;
      if (packet->stream_index == stream) r = lib().avcodec_send_packet(codec, packet);
      lib().av_packet_unref(packet);
      // A damaged MPEG frame is passed over, as the stream resynchronises
      // on the next one.
      if (r == AVERROR_INVALIDDATA && resynchronises) continue;
      if (r < 0 && r != AVERROR(EAGAIN)) return false;
    }
    return true;
  }
};

OSStatus M4AReader::open(const std::string& path, std::unique_ptr<M4AReader>& reader, std::string* message) {
  return openAs(path, false, reader, message);
}

OSStatus M4AReader::openMp3(const std::string& path, std::unique_ptr<M4AReader>& reader, std::string* message) {
  return openAs(path, true, reader, message);
}

OSStatus M4AReader::openAs(const std::string& path, bool mp3, std::unique_ptr<M4AReader>& reader,
                           std::string* message) {
  const char* const audio = mp3 ? "MPEG" : "AAC";
  reader.reset();
  if (codecLibraries() == nullptr) {
    return audioFileFailure(
        message, kAudioFileUnsupportedFileTypeError,
        std::string(mp3 ? "MP3" : "MPEG-4 audio") + " files cannot be read: the codec libraries cannot be loaded");
  }
  quietLibraries();
  auto s = std::make_unique<State>();
  s->path = path;
  s->resynchronises = mp3;
  const AVInputFormat* container = lib().av_find_input_format(mp3 ? "mp3" : "mp4");
  if (!container || lib().avformat_open_input(&s->format, path.c_str(), container, nullptr) < 0) {
    return audioFileFailure(message, kAudioFileUnsupportedFileTypeError,
                            "\"" + path + "\" is not an " + (mp3 ? "MP3" : "MPEG-4 audio") + " file");
  }
  if (lib().avformat_find_stream_info(s->format, nullptr) < 0) {
    return audioFileFailure(message, kAudioFileInvalidFileError, "\"" + path + "\" is damaged");
  }
  const AVCodec* decoder = nullptr;
  s->stream = lib().av_find_best_stream(s->format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  const AVCodecID codec = mp3 ? AV_CODEC_ID_MP3 : AV_CODEC_ID_AAC;
  if (s->stream < 0 || !decoder || s->format->streams[s->stream]->codecpar->codec_id != codec) {
    return audioFileFailure(message, kAudioFileUnsupportedDataFormatError,
                            "\"" + path + "\" holds no " + audio + " audio");
  }
  const AVStream* st = s->format->streams[s->stream];
  s->codec = lib().avcodec_alloc_context3(decoder);
  s->packet = lib().av_packet_alloc();
  s->frame = lib().av_frame_alloc();
  if (!s->codec || !s->packet || !s->frame) return audioFileFailure(message, kAudio_MemFullError, "Not enough memory");
  lib().avcodec_parameters_to_context(s->codec, st->codecpar);
  s->codec->pkt_timebase = st->time_base;
  if (lib().avcodec_open2(s->codec, decoder, nullptr) < 0) {
    return audioFileFailure(message, kAudioFileUnsupportedDataFormatError,
                            std::string("The ") + audio + " audio of \"" + path + "\" cannot be decoded");
  }
  s->channels = s->codec->ch_layout.nb_channels;
  s->rate = s->codec->sample_rate;
  if (s->channels <= 0 || s->rate <= 0) {
    return audioFileFailure(message, kAudioFileUnsupportedDataFormatError,
                            std::string("The ") + audio + " audio of \"" + path + "\" has no format");
  }
  // The track's time scale places each packet (1024 frames of AAC) in time;
  // one too coarse to tell packets apart (the demuxer reads a scale of 0,
  // or one past 2^31, as 1 tick a second) leaves all but a packet or two
  // outside the track's edit, so the file would play as next to nothing.
  const double packetFrames = s->codec->frame_size > 0 ? s->codec->frame_size : kAACFramesPerPacket;
  if (st->time_base.num <= 0 || double(st->time_base.den) / st->time_base.num < s->rate / packetFrames) {
    return audioFileFailure(message, kAudioFileInvalidFileError,
                            "\"" + path + "\" is damaged: the time scale of its audio track is too coarse to "
                            "place its packets");
  }
  if (st->duration > 0) {
    // A fragmented file counts the priming (before time 0) in its duration.
    const int64_t sounding =
        st->start_time != AV_NOPTS_VALUE && st->start_time < 0 ? st->duration + st->start_time : st->duration;
    s->length = lib().av_rescale_q(std::max<int64_t>(sounding, 0), st->time_base, AVRational{1, int(s->rate)});
  }
  reader.reset(new M4AReader(std::move(s)));
  return noErr;
}

M4AReader::M4AReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
M4AReader::~M4AReader() = default;

double M4AReader::sampleRate() const { return state_->rate; }
UInt32 M4AReader::channels() const { return UInt32(state_->channels); }
SInt64 M4AReader::lengthInFrames() const { return state_->length; }

long M4AReader::read(float* samples, UInt32 frames) {
  State& s = *state_;
  UInt32 done = 0;
  while (done < frames) {
    if (!s.decodeMore()) return -1;
    const std::size_t available = (s.pending.size() - s.pendingAt) / std::size_t(s.channels);
    if (available == 0) break;
    const std::size_t n = std::min<std::size_t>(available, frames - done);
    std::memcpy(samples + std::size_t(done) * std::size_t(s.channels), s.pending.data() + s.pendingAt,
                n * std::size_t(s.channels) * sizeof(float));
    s.pendingAt += n * std::size_t(s.channels);
    done += UInt32(n);
  }
  return long(done);
}

OSStatus M4AReader::rewind() {
  State& s = *state_;
  if (lib().av_seek_frame(s.format, s.stream, 0, AVSEEK_FLAG_BACKWARD) < 0) return kAudioFileInvalidFileError;
  lib().avcodec_flush_buffers(s.codec);
  s.pending.clear();
  s.pendingAt = 0;
  s.ended = false;
  return noErr;
}

}  // namespace plat
