// Composing mail: attachments are held whole, decoded from Base64 and encoded again for the
// wire, so the cost grows with their size. Figures per attachment size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "core/base64.hpp"
#include "mail/base64.hpp"
#include "mail/message.hpp"
#include "mail/smtp.hpp"

namespace {

std::string bytes_of(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return out;
}

void base64_decode(benchmark::State& state) {
  const std::string text = velqo::core::base64_encode(bytes_of(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(velqo::mail::base64::decode(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(base64_decode)->Arg(64 << 10)->Arg(4 << 20);

void compose_with_attachment(benchmark::State& state) {
  velqo::mail::SendMailOptions options;
  options.from = "Sender <sender@example.com>";
  options.to = {"one@example.com"};
  options.subject = "report";
  options.text = std::string(4000, 'x');
  velqo::mail::AttachmentInfo attachment;
  attachment.filename = "data.bin";
  attachment.content = velqo::core::base64_encode(bytes_of(state.range(0)));
  attachment.encoding = "base64";
  options.attachments = std::vector{attachment};
  for (auto _ : state) {
    auto message = velqo::mail::compose_message(options, std::chrono::system_clock::now());
    benchmark::DoNotOptimize(velqo::mail::wire_data(message->data));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(compose_with_attachment)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

void quoted_printable_text(benchmark::State& state) {
  std::string text;
  while (text.size() < static_cast<std::size_t>(state.range(0))) text += "naïve café line\n";
  for (auto _ : state)
    benchmark::DoNotOptimize(velqo::mail::encode_part(text, velqo::mail::PartData::text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(quoted_printable_text)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
