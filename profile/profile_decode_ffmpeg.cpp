// SPDX-License-Identifier: MIT
// The FFmpeg decoder of the reader (profile_decode.h): the recordings phones
// and their apps make, which libsndfile does not read.
//
// How it works
//   Only the containers phones write are opened (MP4/M4A/3GP/MOV, WebM and
//   Matroska, MP3, raw AAC), and only from regular local files, named to
//   FFmpeg as "file:" paths, so a name that looks like a URL is read as a
//   file and an image or a text file is never handed to the rest of
//   FFmpeg's demuxers. A pipe is left to libsndfile: it can be read only
//   once, and a container of these that a pipe can carry whole is rare (an
//   MP4 writes its index last). Of the file's streams the best audio one is
//   decoded with whatever codec FFmpeg has for it (AAC, Opus, Vorbis, MP3,
//   AMR, ALAC, FLAC...). open decodes up to the first frame, because only
//   that frame tells the rate and channels for certain (HE-AAC doubles the
//   rate its header gives); libswresample then turns every frame, planar or
//   not, into interleaved floats at that rate, so a stream that changes its
//   rate half-way still comes out as one. The length the container states
//   (its duration) is only compared with what was decoded, never used to
//   size anything. FFmpeg's own log is silenced: the reader says what is
//   wrong in one line.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/intreadwrite.h>
#include <libswresample/swresample.h>
}
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "profile_decode.h"

namespace {

std::string av_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// The format's name in the messages.
std::string container_name(const AVInputFormat* f) {
  const std::string n = f->name;
  if (n.rfind("mov", 0) == 0) return "MP4";
  if (n.rfind("matroska", 0) == 0) return "WebM";
  if (n == "mp3") return "MP3";
  return "AAC";
}

struct Ffmpeg {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int rate = 0;
  int channels = 0;
  int64_t declared_frames = -1;  // what the container states; -1: nothing trustworthy
  // The swr input the context was made for.
  int in_rate = 0;
  int in_format = -1;
  AVChannelLayout in_layout{};
  bool frame_pending = false;  // `frame` holds decoded samples not yet given out
  bool decoder_drained = false;
  bool input_ended = false;
  int64_t demuxed_start = AV_NOPTS_VALUE;  // start of the first packet read, in the stream's time base
  int64_t demuxed_end = AV_NOPTS_VALUE;    // end of the last packet read, in the stream's time base
  // Frames the container tells the decoder to drop: an encoder's delay at
  // the start and its padding at the end (an MP3's gapless header, an AAC
  // stream's priming). The stated length counts them; they are not missing.
  int64_t dropped_frames = 0;
  int64_t bad_packets = 0;               // packets the decoder refused
  std::string damage;                    // why it refused the first
  std::string read_error;                // why the container could not be read on, if it could not
  std::vector<float> left;  // converted frames not yet given out
  size_t left_at = 0;

  ~Ffmpeg() {
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    av_channel_layout_uninit(&in_layout);
  }
};

// The next decoded frame into s->frame: 1, or 0 at the end of the stream.
// A packet the decoder refuses is skipped and counted, as players do; a
// read error of the container ends the stream.
int next_frame(Ffmpeg* s) {
  for (;;) {
    const int got = avcodec_receive_frame(s->codec, s->frame);
    if (got == 0) return 1;
    if (got == AVERROR_EOF) return 0;
    if (got != AVERROR(EAGAIN)) {
      if (s->bad_packets++ == 0) s->damage = av_text(got);
      if (s->decoder_drained) return 0;
      continue;
    }
    if (s->decoder_drained) return 0;
    if (s->input_ended) {
      s->decoder_drained = true;
      avcodec_send_packet(s->codec, nullptr);
      continue;
    }
    const int read = av_read_frame(s->format, s->packet);
    if (read < 0) {
      s->input_ended = true;
      if (read != AVERROR_EOF) s->read_error = av_text(read);
      continue;
    }
    if (s->packet->stream_index == s->stream) {
      const AVPacket* p = s->packet;
      if (p->pts != AV_NOPTS_VALUE) {
        s->demuxed_start = s->demuxed_start == AV_NOPTS_VALUE ? p->pts : std::min(s->demuxed_start, p->pts);
        s->demuxed_end = std::max(s->demuxed_end, p->pts + std::max<int64_t>(p->duration, 0));
      }
      size_t size = 0;
      const uint8_t* skip = av_packet_get_side_data(p, AV_PKT_DATA_SKIP_SAMPLES, &size);
      if (skip != nullptr && size >= 8) s->dropped_frames += int64_t{AV_RL32(skip)} + int64_t{AV_RL32(skip + 4)};
      const int sent = avcodec_send_packet(s->codec, p);
      if (sent < 0 && s->bad_packets++ == 0) s->damage = av_text(sent);
    }
    av_packet_unref(s->packet);
  }
}

// s->frame as interleaved floats at s->rate appended to s->left.
bool convert_frame(Ffmpeg* s, std::string* reason) {
  const AVFrame* f = s->frame;
  if (f->ch_layout.nb_channels != s->channels) {
    *reason = "its number of channels changes";
    return false;
  }
  if (s->swr == nullptr || f->sample_rate != s->in_rate || f->format != s->in_format ||
      av_channel_layout_compare(&f->ch_layout, &s->in_layout) != 0) {
    swr_free(&s->swr);
    av_channel_layout_uninit(&s->in_layout);
    if (av_channel_layout_copy(&s->in_layout, &f->ch_layout) < 0 ||
        swr_alloc_set_opts2(&s->swr, &s->in_layout, AV_SAMPLE_FMT_FLT, s->rate, &s->in_layout,
                            static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr) < 0 ||
        swr_init(s->swr) < 0) {
      *reason = "its samples cannot be converted";
      return false;
    }
    s->in_rate = f->sample_rate;
    s->in_format = f->format;
  }
  const int room = swr_get_out_samples(s->swr, f->nb_samples);
  if (room < 0) {
    *reason = "its samples cannot be converted";
    return false;
  }
  const size_t at = s->left.size();
  s->left.resize(at + static_cast<size_t>(room) * static_cast<size_t>(s->channels));
  uint8_t* out = reinterpret_cast<uint8_t*>(s->left.data() + at);
  const int done = swr_convert(s->swr, &out, room, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  if (done < 0) {
    *reason = "its samples cannot be converted";
    return false;
  }
  s->left.resize(at + static_cast<size_t>(done) * static_cast<size_t>(s->channels));
  return true;
}

constexpr const char* CONTAINERS = "mov,matroska,mp3,aac";
constexpr const char* PROTOCOLS = "file";

// The container `path` looks like by its first bytes (not by its name) when
// it is one of CONTAINERS; null otherwise (or when it cannot be opened).
const AVInputFormat* looks_like(const std::string& url) {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", PROTOCOLS, 0);
  AVIOContext* io = nullptr;
  const AVInputFormat* found = nullptr;
  if (avio_open2(&io, url.c_str(), AVIO_FLAG_READ, nullptr, &options) >= 0) {
    if (av_probe_input_buffer2(io, &found, nullptr, nullptr, 0, 0) < 0 ||
        (found != nullptr && av_match_list(found->name, CONTAINERS, ',') <= 0)) {
      found = nullptr;
    }
    avio_closep(&io);
  }
  av_dict_free(&options);
  return found;
}

void* ffmpeg_open(const char* path, ProfileStreamFormat* format, std::string* reason) {
  struct stat st {};
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  av_log_set_level(AV_LOG_QUIET);
  const std::string url = std::string("file:") + path;
  auto s = std::make_unique<Ffmpeg>();
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", CONTAINERS, 0);
  av_dict_set(&options, "protocol_whitelist", PROTOCOLS, 0);
  const int opened = avformat_open_input(&s->format, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) {
    // Not one of its containers: the next decoder says what it is not. One
    // of them that cannot be opened is damaged or cut off (an MP4 whose
    // index, written last, is missing).
    const AVInputFormat* seen = looks_like(url);
    if (seen != nullptr) *reason = container_name(seen) + " damaged or cut off (" + av_text(opened) + ")";
    return nullptr;
  }
  if (avformat_find_stream_info(s->format, nullptr) < 0) {
    *reason = "its streams cannot be read";
    return nullptr;
  }
  const AVCodec* decoder = nullptr;
  s->stream = av_find_best_stream(s->format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (s->stream < 0) {
    *reason = container_name(s->format->iformat) + (s->stream == AVERROR_DECODER_NOT_FOUND
                                                        ? " whose sound no decoder here reads"
                                                        : " without sound");
    return nullptr;
  }
  const AVStream* stream = s->format->streams[s->stream];
  s->codec = avcodec_alloc_context3(decoder);
  s->packet = av_packet_alloc();
  s->frame = av_frame_alloc();
  if (s->codec == nullptr || s->packet == nullptr || s->frame == nullptr ||
      avcodec_parameters_to_context(s->codec, stream->codecpar) < 0 || avcodec_open2(s->codec, decoder, nullptr) < 0) {
    *reason = container_name(s->format->iformat) + " whose " + decoder->name + " sound cannot be decoded";
    return nullptr;
  }
  // The first frame tells the rate and channels for certain.
  if (!next_frame(s.get())) {
    *reason = container_name(s->format->iformat) +
              (s->bad_packets > 0 ? " damaged before its first sound (" + s->damage + ")" : " without a sound frame");
    return nullptr;
  }
  s->frame_pending = true;
  s->rate = s->frame->sample_rate;
  s->channels = s->frame->ch_layout.nb_channels;
  format->rate = s->rate;
  format->channels = s->channels;
  format->name = container_name(s->format->iformat) + " (" + decoder->name + ")";
  // A length guessed from the bit rate (an MP3 without its frame count) is
  // no promise: such a stream is complete when it ends.
  const int rate = std::max(s->rate, 1);
  if (s->format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
      s->declared_frames = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
    } else if (s->format->duration != AV_NOPTS_VALUE && s->format->duration > 0) {
      s->declared_frames = av_rescale(s->format->duration, rate, AV_TIME_BASE);
    }
  }
  format->declared_frames = s->declared_frames;
  return s.release();
}

long ffmpeg_read(void* handle, float* frames, long max_frames, std::string* reason) {
  Ffmpeg* s = static_cast<Ffmpeg*>(handle);
  while (s->left.size() - s->left_at < static_cast<size_t>(s->channels)) {
    s->left.clear();
    s->left_at = 0;
    if (!s->frame_pending) {
      if (!next_frame(s)) {
        // What the converter still holds (it delays a few samples when it
        // resamples), then the end.
        if (s->swr == nullptr) return 0;
        const int room = swr_get_out_samples(s->swr, 0);
        if (room <= 0) return 0;
        s->left.resize(static_cast<size_t>(room) * static_cast<size_t>(s->channels));
        uint8_t* out = reinterpret_cast<uint8_t*>(s->left.data());
        const int done = swr_convert(s->swr, &out, room, nullptr, 0);
        s->left.resize(done > 0 ? static_cast<size_t>(done) * static_cast<size_t>(s->channels) : 0);
        swr_free(&s->swr);
        if (s->left.empty()) return 0;
        break;
      }
    }
    s->frame_pending = false;
    const bool ok = convert_frame(s, reason);
    av_frame_unref(s->frame);
    if (!ok) return -1;
  }
  const size_t available = (s->left.size() - s->left_at) / static_cast<size_t>(s->channels);
  const size_t n = std::min(available, static_cast<size_t>(max_frames));
  std::memcpy(frames, s->left.data() + s->left_at, n * static_cast<size_t>(s->channels) * sizeof(float));
  s->left_at += n * static_cast<size_t>(s->channels);
  return static_cast<long>(n);
}

int ffmpeg_finish(void* handle, int64_t frames_read, std::string* reason) {
  const Ffmpeg* s = static_cast<Ffmpeg*>(handle);
  // Cut off: the container's packets end before its stated length. Damaged:
  // they are all there but some cannot be decoded, or it cannot be read on.
  // The packets are measured from the first one read: a stream whose first
  // sound comes after an encoder's delay starts later than its packets.
  const AVStream* stream = s->format->streams[s->stream];
  const int64_t demuxed = s->demuxed_end == AV_NOPTS_VALUE
                              ? frames_read
                              : av_rescale_q(s->demuxed_end - s->demuxed_start, stream->time_base,
                                             AVRational{1, s->rate});
  const int64_t declared = s->declared_frames;
  const int64_t decoded = frames_read + s->dropped_frames;
  const double missing_s = declared > demuxed ? static_cast<double>(declared - demuxed) / s->rate : 0.0;
  const double lost_s = declared > decoded ? static_cast<double>(declared - decoded) / s->rate : 0.0;
  char buf[240];
  if (missing_s > PROFILE_DECODE_MISSING_S || (lost_s > PROFILE_DECODE_MISSING_S && s->bad_packets == 0 &&
                                               s->read_error.empty())) {
    std::snprintf(buf, sizeof buf, "truncated (%.2f s of its samples are missing)", std::max(missing_s, lost_s));
    *reason = buf;
    return 0;
  }
  if (s->bad_packets > 0) {
    std::snprintf(buf, sizeof buf, "damaged (%lld of its packets cannot be decoded: %s)",
                  static_cast<long long>(s->bad_packets), s->damage.c_str());
    *reason = buf;
    return 0;
  }
  if (!s->read_error.empty()) {
    std::snprintf(buf, sizeof buf, "damaged after %.2f s (%s)", static_cast<double>(frames_read) / s->rate,
                  s->read_error.c_str());
    *reason = buf;
    return 0;
  }
  return 1;
}

void ffmpeg_close(void* handle) { delete static_cast<Ffmpeg*>(handle); }

}  // namespace

const ProfileDecoder profile_decoder_ffmpeg = {"FFmpeg", ffmpeg_open, ffmpeg_read, ffmpeg_finish, ffmpeg_close};
