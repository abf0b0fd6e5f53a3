#include "audio/ac3/ac3_run.h"

#include <cstdio>
#include <memory>

#include "audio/ac3/ac3_decoder.h"
#include "audio/wav/wav_output.h"
#include "run/engine.h"

namespace tessaly {

void StartAc3Decoder(Engine& e) {
  std::unique_ptr<Ac3Decoder>& d = e.audio.ac3_decoder;
  if (!d) d = std::make_unique<Ac3Decoder>();
  // The gain and the callback are set after the init, so that nothing it resets can undo them.
  Ac3DecoderInit(*d);
  // A pre-scale run measures the unscaled output.
  d->pre_scale_gain = e.run.pre_scale ? 1.0 : e.audio.pre_scale_gain;
  d->on_error = [](void* context, const char* marker) {
    static_cast<Engine*>(context)->window->SetStatText(StatItem::Info, marker);
  };
  d->on_error_context = &e;
}

int32_t DecodeAc3Bytes(Engine& e, const uint8_t* bytes, int32_t length, int32_t position) {
  Ac3Decoder* d = e.audio.ac3_decoder.get();
  if (!d) return position;
  const Settings& s = e.run_settings;
  const int32_t y = Ac3DecodeBytes(*d, bytes, length, position, s.DR_Control, s.DS_Downmix);
  // The decoder's peak covers everything it appended since its init, which is this
  // run's decoded output.
  const bool pre_scale = e.run.pre_scale != 0;
  if ((pre_scale || (SrcPrecision(e) == 0 && s.norm_enabled)) && d->peak_level > e.run.PeakLevel) {
    e.run.PeakLevel = d->peak_level;
    if (pre_scale && e.run.PeakLevel > s.norm_volume) {
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", s.norm_volume * 327.68 / e.run.PeakLevel);
      e.window->SetStatText(StatItem::Info, text);
    }
  }
  return y;
}

const uint8_t* DecodedAc3Pcm(Engine& e) { return e.audio.ac3_decoder ? e.audio.ac3_decoder->pcm : nullptr; }

void DecidePreScale(Engine& e) {
  AudioState& a = e.audio;
  if (e.run.PeakLevel < 2) {
    e.window->SetStatText(StatItem::Info, "N.A.");
    a.pre_scale_checked = false;
    return;
  }
  a.pre_scale_gain = PreScaleGain(e.run_settings.norm_volume, e.run.PeakLevel);
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", a.pre_scale_gain);
  e.window->SetStatText(StatItem::Info, text);
  a.pre_scale_checked = true;
  // Later runs scale while decoding instead of normalising afterwards: the front
  // end turns normalization off when the run has ended (TakeRunResults).
  e.run_settings.norm_enabled = false;
  e.run.normalization_replaced = true;
}

}  // namespace tessaly
