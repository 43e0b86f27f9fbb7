#include "services/status_model.h"

#include <string_view>

namespace {

// Every row of a field table has a key or a family, and no two rows share one; a family has a
// help text and reads a number (texts and addresses are JSON members only).
template <typename Record, std::size_t N>
constexpr bool WellFormed(const StatusField<Record> (&fields)[N]) {
  auto same = [](const char* a, const char* b) {
    return a != nullptr && b != nullptr && std::string_view(a) == std::string_view(b);
  };
  for (std::size_t i = 0; i < N; ++i) {
    const StatusField<Record>& field = fields[i];
    if (field.key == nullptr && field.metric == nullptr) return false;
    if (field.metric != nullptr && (field.help == nullptr || field.form == FieldForm::kText ||
                                    field.form == FieldForm::kAddress)) {
      return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (same(field.key, fields[j].key) || same(field.metric, fields[j].metric)) return false;
    }
  }
  return true;
}
static_assert(WellFormed(kUdpSenderFields));
static_assert(WellFormed(kLinkFields));
static_assert(WellFormed(kUplinkFields));
static_assert(WellFormed(kTransmitFields));
static_assert(WellFormed(kTxRecordFields));
static_assert(WellFormed(kHeardFields));
static_assert(WellFormed(kRadioPortFields));
static_assert(WellFormed(kServerFields));
static_assert(WellFormed(kLimitFields));
static_assert(WellFormed(kRadioFields));

}  // namespace
