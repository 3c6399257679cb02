#pragma once
// The codec libraries behind MPEG-4 and MP3 files, loaded when such a file
// is first read or written rather than at every start: they and the codecs
// they bring take a fifth of a second to load, and most runs open no such
// file.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace plat {

// Every call of the libraries the codec makes, under the libraries' names.
#define ZELVO_CODEC_CALLS(X)         \
  X(av_channel_layout_copy)          \
  X(av_channel_layout_default)       \
  X(av_dict_free)                    \
  X(av_dict_set)                     \
  X(av_find_best_stream)             \
  X(av_find_input_format)            \
  X(av_frame_alloc)                  \
  X(av_frame_free)                   \
  X(av_frame_get_buffer)             \
  X(av_frame_make_writable)          \
  X(av_guess_format)                 \
  X(av_interleaved_write_frame)      \
  X(av_log_set_level)                \
  X(av_packet_alloc)                 \
  X(av_packet_free)                  \
  X(av_packet_rescale_ts)            \
  X(av_packet_unref)                 \
  X(av_read_frame)                   \
  X(av_rescale_q)                    \
  X(av_seek_frame)                   \
  X(av_strerror)                     \
  X(av_write_frame)                  \
  X(av_write_trailer)                \
  X(avcodec_alloc_context3)          \
  X(avcodec_find_encoder)            \
  X(avcodec_flush_buffers)           \
  X(avcodec_free_context)            \
  X(avcodec_open2)                   \
  X(avcodec_parameters_from_context) \
  X(avcodec_parameters_to_context)   \
  X(avcodec_receive_frame)           \
  X(avcodec_receive_packet)          \
  X(avcodec_send_frame)              \
  X(avcodec_send_packet)             \
  X(avformat_alloc_output_context2)  \
  X(avformat_close_input)            \
  X(avformat_find_stream_info)       \
  X(avformat_free_context)           \
  X(avformat_new_stream)             \
  X(avformat_open_input)             \
  X(avformat_write_header)           \
  X(avio_closep)                     \
  X(avio_flush)                      \
  X(avio_open)                       \
  X(avio_seek)

struct CodecLibraries {
#define ZELVO_CODEC_MEMBER(name) decltype(&::name) name = nullptr;
  ZELVO_CODEC_CALLS(ZELVO_CODEC_MEMBER)
#undef ZELVO_CODEC_MEMBER
};

// The loaded libraries, or nullptr where one of them or one of the calls
// cannot be had.
const CodecLibraries* codecLibraries();

}  // namespace plat
