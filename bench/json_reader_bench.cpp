// bench-deps: quarvel_records
// The JSON layer on the paths of every worker line and stored row: reading a
// pipeline with runtime options from text and from a value, reading a result
// entry, writing both. nlohmann's own parse of the same text is the reference
// (the ratio shows what the positioned, schema-driven reader costs or saves).
#include <chrono>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "quarvel/base/json.hpp"
#include "quarvel/core/pipeline.hpp"
#include "quarvel/core/records.hpp"

using namespace quarvel_core;

namespace {

Pipeline sample_pipeline() {
  Pipeline p;
  p.format = "webp";
  p.quality = 82;
  p.maxWidth = p.maxHeight = 1920;
  p.resize = true;
  p.output = "/home/user/Obrazy/eksport";
  p.workers = 4;
  p.filename = "{name}-{counter}";
  p.outputFormats = {"webp", "jpeg"};
  p.runtime = RuntimeOptions{};
  p.runtime->watchId = "watch-7";
  return p;
}

// Both texts are built once during static initialisation, so every timed loop measures only
// reading or writing, never the building of its input.
const std::string kPipelineText = sample_pipeline().to_text();
// The entry sets both output and a two-element outputs list, so the reader has to handle the
// single value and the array.
const std::string kResultText = [] {
  ResultEntry e;
  e.path = "/home/user/Obrazy/2024/wakacje/IMG_0001.JPG";
  e.output = "/home/user/Obrazy/eksport/IMG_0001-1.webp";
  e.size = 482113;
  e.outputs = {*e.output, "/home/user/Obrazy/eksport/IMG_0001-1.jpg"};
  return e.to_text();
}();

void PipelineFromText(benchmark::State& s) {
  // DoNotOptimize keeps each result alive so the call cannot be dropped, and SetBytesProcessed
  // turns the time into bytes of input text per second.
  for (auto _ : s) benchmark::DoNotOptimize(Pipeline::from_text(kPipelineText));
  s.SetBytesProcessed(s.iterations() * kPipelineText.size());
}

void NlohmannParsePipelineText(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(nlohmann::json::parse(kPipelineText));
  s.SetBytesProcessed(s.iterations() * kPipelineText.size());
}

void PipelineFromValue(benchmark::State& s) {
  // The text is parsed once, outside the loop, so only the conversion from an already built value
  // is timed.
  const nlohmann::json v = nlohmann::json::parse(kPipelineText);
  for (auto _ : s) benchmark::DoNotOptimize(Pipeline::from_value(v));
}

void PipelineToText(benchmark::State& s) {
  const Pipeline p = sample_pipeline();
  for (auto _ : s) benchmark::DoNotOptimize(p.to_text());
}

void PipelineValueDump(benchmark::State& s) {
  const Pipeline p = sample_pipeline();
  // This is the two-step route, building a value and then dumping it, to compare against
  // PipelineToText.
  for (auto _ : s) benchmark::DoNotOptimize(quarvel::json::dump(p.to_value()));
}

void ResultEntryFromText(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(ResultEntry::from_text(kResultText));
  s.SetBytesProcessed(s.iterations() * kResultText.size());
}

void NlohmannParseResultText(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(nlohmann::json::parse(kResultText));
  s.SetBytesProcessed(s.iterations() * kResultText.size());
}

void SkipDeepUnknown(benchmark::State& s) {
  // The text is {"x": followed by 1 << 20 = 1048576 opening brackets and as many closing ones,
  // about 2 MiB of nesting.
  std::string text = R"({"x":)" + std::string(1 << 20, '[') + std::string(1 << 20, ']') + "}";
  for (auto _ : s) {
    // A new reader is made on each iteration, so every skip starts at the beginning of the text.
    quarvel::json::TextReader r(text);
    benchmark::DoNotOptimize(r.skip_value());
  }
  s.SetBytesProcessed(s.iterations() * text.size());
}

}  // namespace

BENCHMARK(PipelineFromText);
BENCHMARK(NlohmannParsePipelineText);
BENCHMARK(PipelineFromValue);
BENCHMARK(PipelineToText);
BENCHMARK(PipelineValueDump);
BENCHMARK(ResultEntryFromText);
BENCHMARK(NlohmannParseResultText);
BENCHMARK(SkipDeepUnknown);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Ratios against nlohmann's parse of the same texts.
  auto time = [](auto&& f) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20000; ++i) benchmark::DoNotOptimize(f());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  double ours = time([] { return Pipeline::from_text(kPipelineText); });
  double ref = time([] { return nlohmann::json::parse(kPipelineText); });
  // The ratio is ref / ours, so a value above 1 means the schema reader is faster. For example,
  // 0.06 s against 0.04 s prints 1.50x.
  std::printf("pipeline text read: %.2f us, nlohmann parse %.2f us, ratio %.2fx\n", ours / 20000 * 1e6,
              ref / 20000 * 1e6, ref / ours);
  ours = time([] { return ResultEntry::from_text(kResultText); });
  ref = time([] { return nlohmann::json::parse(kResultText); });
  std::printf("result entry read: %.2f us, nlohmann parse %.2f us, ratio %.2fx\n", ours / 20000 * 1e6,
              ref / 20000 * 1e6, ref / ours);
  benchmark::Shutdown();
  return 0;
}
