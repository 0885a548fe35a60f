// Lfsr16 and BitstreamEncoder: small register-level stream makers whose whole
// state lives in the object.
#include <optional>

#include "lfsr/lfsr16.hpp"
#include "python/binding/class_def.hpp"
#include "python/registry.hpp"

namespace velkora::py {
namespace {

// Holds the register plus the seed that reset() falls back to.
struct Lfsr16 {
  static constexpr const char* python_name = "Lfsr16";
  Lfsr16Core lfsr;
  // Value restored by reset() when it is called without a seed.
  std::uint16_t seed;
};

struct BitstreamEncoder {
  static constexpr const char* python_name = "BitstreamEncoder";
  BitstreamEncoderCore encoder;
  std::uint16_t seed;  // used by reset() without argument
};

// reset(seed=None) of both classes: back to the given or the stored seed.
template <class Record>
std::expected<void, std::string> reset_register(Lfsr16Core& lfsr, Record& self,
                                                std::optional<std::uint16_t> seed) {
  // An explicit seed takes priority over the stored one.
  auto fresh = Lfsr16Core::seeded(seed.value_or(self.seed));
  // On a seeding error, neither the register nor the stored seed has changed yet.
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  lfsr = *fresh;
  // The stored seed becomes the register value right after seeding. A later reset() without an
  // argument then returns to this exact state.
  self.seed = fresh->reg;
  return {};
}

std::expected<Lfsr16, std::string> lfsr16_new(std::uint16_t seed) {
  auto lfsr = Lfsr16Core::seeded(seed);
  if (!lfsr) return std::unexpected(std::move(lfsr.error()));
  // Here the argument itself is stored, while reset_register stores the seeded register value.
  return Lfsr16{*lfsr, seed};
}
// Advances the register one step and returns its 16-bit result.
std::uint16_t lfsr16_step(Lfsr16& self) { return self.lfsr.step(); }
std::expected<void, std::string> lfsr16_reset(Lfsr16& self, std::optional<std::uint16_t> seed) {
  return reset_register(self.lfsr, self, seed);
}
// Read-only properties, so Python cannot write the register except through reset.
std::uint16_t lfsr16_reg(const Lfsr16& self) { return self.lfsr.reg; }
std::uint32_t lfsr16_width(const Lfsr16& self) { return self.lfsr.width; }

constexpr Callable kLfsr16Methods[] = {
    method<&lfsr16_step>("step($self)\n--\n\n"),
    method<&lfsr16_reset>("reset($self, seed=None)\n--\n\n"),
};
constexpr Getter kLfsr16Getters[] = {
    property<&lfsr16_reg>("reg"),
    property<&lfsr16_width>("width"),
};
constexpr ClassDef kLfsr16 = class_def<Lfsr16, &lfsr16_new>({
    .doc = "Lfsr16(seed=44257)\n--\n\n",
    .methods = kLfsr16Methods,
    .getters = kLfsr16Getters,
});

std::expected<BitstreamEncoder, std::string> encoder_new(std::uint32_t data_width,
                                                         std::uint16_t seed) {
  // Seeding is checked first, so an unusable seed fails construction before any encoder exists.
  auto lfsr = Lfsr16Core::seeded(seed);
  if (!lfsr) return std::unexpected(std::move(lfsr.error()));
  // The encoder gets the seeded register and data_width, and the record also keeps the raw seed
  // for reset.
  return BitstreamEncoder{{*lfsr, data_width}, seed};
}
int encoder_step(BitstreamEncoder& self, std::uint16_t x_value) {
  return self.encoder.step(x_value);
}
std::expected<void, std::string> encoder_reset(BitstreamEncoder& self,
                                               std::optional<std::uint16_t> seed) {
  // Only the encoder's inner register is reseeded. data_width keeps its value from construction.
  return reset_register(self.encoder.lfsr, self, seed);
}
std::uint32_t encoder_data_width(const BitstreamEncoder& self) { return self.encoder.data_width; }
std::uint16_t encoder_reg(const BitstreamEncoder& self) { return self.encoder.lfsr.reg; }

constexpr Callable kEncoderMethods[] = {
    method<&encoder_step>("step($self, x_value)\n--\n\n"),
    method<&encoder_reset>("reset($self, seed=None)\n--\n\n"),
};
constexpr Getter kEncoderGetters[] = {
    property<&encoder_data_width>("data_width"),
    property<&encoder_reg>("reg"),
};
constexpr ClassDef kBitstreamEncoder = class_def<BitstreamEncoder, &encoder_new>({
    .doc = "BitstreamEncoder(data_width=16, seed=44257)\n--\n\n",
    .methods = kEncoderMethods,
    .getters = kEncoderGetters,
});

}  // namespace

const ClassDef& lfsr16_class() { return kLfsr16; }
const ClassDef& bitstream_encoder_class() { return kBitstreamEncoder; }

}  // namespace velkora::py
