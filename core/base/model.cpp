/*
 * Implements token accounting and small JSON, time and hashing helpers. Raw counters are read from
 * a JSON usage object by `Counters::parse`, may be reduced to the growth between two readings by
 * `Counters::sub`, and are split into non-overlapping categories by `Counters::usage`;
 * `Usage::add` then sums the results. Arithmetic on counts clamps at its limits instead of
 * wrapping, so an extreme value distorts a sum without turning it small. The JSON helpers report
 * an absent or wrongly typed member as null, none or a fallback rather than throwing.
 */
#include "core/base/model.hpp"

#include "core/base/calendar.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

namespace vantle {
namespace {

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

// Two signed numbers can overflow only when both have the same sign, so the sign of `b` alone
// tells which limit was passed.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Counts are unsigned: 5 - 8 would wrap to a value near 2^64, whereas this gives 0.
std::uint64_t floored_sub(std::uint64_t later, std::uint64_t earlier) {
  return later > earlier ? later - earlier : 0;
}

}  // namespace

// Writing and reading share this table. A provider without a row here would be written as an empty
// name and could not be read back.
constexpr Named<Provider> kProviderNames[] = {
    {Provider::claude, "claude"},
    {Provider::codex, "codex"},
};

// These names are stored with events; after renaming one, `event_kind_named` no longer recognises
// the events already stored under the old name.
constexpr Named<EventKind> kEventKindNames[] = {
    {EventKind::response_final, "response-final"},
    {EventKind::response_snapshot, "response-snapshot"},
    {EventKind::response_record, "response-record"},
    {EventKind::request_delta, "request-delta"},
    {EventKind::cumulative_difference, "cumulative-difference"},
    {EventKind::historical_carry_in, "historical-carry-in"},
    {EventKind::compaction_response, "compaction-response"},
};

std::string_view provider_text(Provider provider) { return name_in(kProviderNames, provider); }

Result<Provider> provider_from_text(std::string_view text) {
  if (std::optional<Provider> provider = value_in(kProviderNames, text)) return *provider;
  // The accepted names are spelled out by hand, so a new row in `kProviderNames` needs this text
  // changed too.
  return Error::message("Unknown provider \"" + std::string(text) +
                        "\"; expected \"claude\" or \"codex\"");
}

std::string_view event_kind_name(EventKind kind) { return name_in(kEventKindNames, kind); }

std::optional<EventKind> event_kind_named(std::string_view name) {
  return value_in(kEventKindNames, name);
}

void Usage::add(const Usage& other) {
  add_unknown_fields(other.unknown_fields);
  add_counts(other);
}

void Usage::add_counts(const UsageCounts& other) {
  // The `model::` qualifier is required: inside this class a plain `add_counts` finds the member
  // function, which hides the one that adds two numbers.
  input = model::add_counts(input, other.input);
  output = model::add_counts(output, other.output);
  cache_read = model::add_counts(cache_read, other.cache_read);
  cache_write = model::add_counts(cache_write, other.cache_write);
  reasoning = model::add_counts(reasoning, other.reasoning);
  total = model::add_counts(total, other.total);
  unpriced_tokens = model::add_counts(unpriced_tokens, other.unpriced_tokens);
  inferred_price_tokens = model::add_counts(inferred_price_tokens, other.inferred_price_tokens);
  events = model::add_counts(events, other.events);
  nano = saturating_add(nano, other.nano);
  // Recomputed from the integer sum, so rounding errors don't build up over many additions.
  // Whatever `cost` held before is overwritten, and the other side's `cost` plays no part.
  cost = model::dollars(nano);
}

// Keeps the order of first appearance and scans linearly, which suits a short list of categories.
void Usage::add_unknown_fields(std::span<const std::string> names) {
  for (const std::string& name : names) {
    if (std::find(unknown_fields.begin(), unknown_fields.end(), name) == unknown_fields.end()) {
      unknown_fields.push_back(name);
    }
  }
}

// A value that is not an object yields zeros with all four categories missing. A count that is
// present as 0 is not missing.
Counters Counters::parse(const Json& usage_object) {
  Counters counters;
  struct Slot {
    const char* key;
    const char* category;
    std::uint64_t Counters::*counter;
  };
  static constexpr Slot kSlots[] = {
      {"input_tokens", "input", &Counters::input},
      {"output_tokens", "output", &Counters::output},
      {"cached_input_tokens", "cache_read", &Counters::cached},
      {"reasoning_output_tokens", "reasoning", &Counters::reasoning},
  };
  for (const Slot& slot : kSlots) {
    if (std::optional<std::uint64_t> count = model::count_at(usage_object, slot.key)) {
      counters.*slot.counter = *count;
    } else {
      counters.missing.emplace_back(slot.category);
    }
  }
  // Presence of the key decides, not its validity: a null `cache_write_input_tokens` gives 0 even
  // if the other key holds a count. An unreadable written count is not recorded in `missing`.
  const bool has_write_key = usage_object.is_object() && usage_object.contains("cache_write_input_tokens");
  const char* written_key = has_write_key ? "cache_write_input_tokens" : "cache_creation_input_tokens";
  counters.written = model::count_at(usage_object, written_key).value_or(0);
  return counters;
}

Counters Counters::sub(const Counters& later, const Counters& earlier) {
  Counters difference;
  difference.input = floored_sub(later.input, earlier.input);
  difference.output = floored_sub(later.output, earlier.output);
  difference.cached = floored_sub(later.cached, earlier.cached);
  difference.reasoning = floored_sub(later.reasoning, earlier.reasoning);
  difference.written = floored_sub(later.written, earlier.written);
  difference.missing = later.missing;
  return difference;
}

// Each category takes only what the earlier ones left of `input`, so neither subtraction can wrap.
// With input 100, cached 70, written 50, output 20 and reasoning 30, this gives cache_read 70,
// cache_write 30, input 0, reasoning 20 and total 120.
Usage Counters::usage() const {
  Usage usage;
  usage.cache_read = std::min(input, cached);
  const std::uint64_t rest = input - usage.cache_read;
  usage.cache_write = std::min(rest, written);
  usage.input = rest - usage.cache_write;
  usage.output = output;
  usage.reasoning = std::min(reasoning, output);
  // `reasoning` is left out because it is already part of `output`.
  usage.total = model::add_counts(
      model::add_counts(model::add_counts(usage.input, usage.output), usage.cache_read),
      usage.cache_write);
  usage.unknown_fields = missing;
  return usage;
}

}  // namespace vantle

namespace vantle::model {

namespace {

// SHA-256 fetched once; each thread reuses one digest context.
const EVP_MD* sha256() {
  // Initialising a function-local static is thread-safe, so concurrent first calls still fetch
  // once. The digest is kept for the life of the process.
  static EVP_MD* const digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return digest;
}

// Sole owner of its OpenSSL context; copying is deleted because two owners would free it twice.
class DigestContext {
 public:
  DigestContext() : context_(EVP_MD_CTX_new()) {}
  ~DigestContext() { EVP_MD_CTX_free(context_); }
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;
  EVP_MD_CTX* get() const { return context_; }

 private:
  EVP_MD_CTX* context_;
};

}  // namespace

std::string hash(std::string_view text) {
  // One context per thread needs no lock, and the init call below resets it, so nothing carries
  // over from the previous text.
  thread_local DigestContext context;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestInit_ex2(context.get(), sha256(), nullptr);
  EVP_DigestUpdate(context.get(), text.data(), text.size());
  EVP_DigestFinal_ex(context.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(static_cast<std::size_t>(length) * 2, '0');
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0xaf becomes "af".
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return hex;
}

std::string now() { return time_text(std::chrono::system_clock::now()); }

std::string time_text(std::chrono::system_clock::time_point time) {
  return calendar::stored_text(calendar::Instant::from(time)).value_or(std::string());
}

// The pointer refers into `value`, so it must not outlive it or be kept across a change to it.
const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const std::string* string_at(const Json& value, std::string_view key) {
  const Json* found = member(value, key);
  if (found == nullptr || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

std::string text_or(const Json& value, std::string_view key, std::string_view fallback) {
  const std::string* text = string_at(value, key);
  return text ? *text : std::string(fallback);
}

// Unlike `string_at`, treats an empty string as absent.
std::optional<std::string> str_at(const Json& value, std::string_view key) {
  const std::string* text = string_at(value, key);
  if (text == nullptr || text->empty()) return std::nullopt;
  return *text;
}

std::optional<std::uint64_t> count_at(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // The library keeps signed and unsigned integers as separate kinds; a non-negative number set
  // from a signed C++ integer arrives here. A float such as 3.0 passes neither test.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

std::string compact_text(const Json& value) {
  // An indent of -1 puts everything on one line. The library's default error handler would throw
  // on invalid UTF-8.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::uint64_t add_counts(std::uint64_t a, std::uint64_t b) {
  // Compares against the room left, since `a + b` could already have wrapped. With `a` 5 below the
  // maximum, adding 5 reaches it exactly and adding 6 is clamped to it.
  return b > kMaxCount - a ? kMaxCount : a + b;
}

}  // namespace vantle::model
