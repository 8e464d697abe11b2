// The stages one at a time: crop-and-scale against the plain loop it must
// equal, on a 6000 x 4000 photo, opaque (every JPEG) and translucent; the
// export of one raster into a new file against the encoder writing into
// memory, which shows what the sink and the file cost; and a PNG row's filter
// undone, as intake does it and byte by byte.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <random>
#include <vector>

#include <stb/stb_image_write.h>
#include <unistd.h>

#include "export/jpeg_export.h"
#include "pipeline/png/rows.h"
#include "pipeline/portrait_raster.h"
#include "tests/support/block_rows.h"
#include "tests/support/plain_crop_and_scale.h"

namespace {

struct bench_source {
    std::vector<unsigned char> block;
};

bench_source *photo(bool translucent) {
    static bench_source sources[2];
    bench_source *s = &sources[translucent];
    if (s->block.empty()) {
        s->block.resize((size_t)6000 * 4000 * 4);
        std::mt19937 random(11);
        for (size_t i = 0; i < s->block.size(); i += 4) {
            uint32_t bits = random();
            s->block[i] = (unsigned char)bits;
            s->block[i + 1] = (unsigned char)(bits >> 8);
            s->block[i + 2] = (unsigned char)(bits >> 16);
            s->block[i + 3] = translucent ? (unsigned char)(bits >> 24) : 255;
        }
    }
    return s;
}

void crop_and_scale_6000x4000(benchmark::State &state) {
    bench_source *s = photo(state.range(0) != 0);
    for (auto _ : state) {
        portrait_raster raster = scale_block(s->block.data(), 6000, 4000);
        benchmark::DoNotOptimize(raster.pixels);
        free(raster.pixels);
    }
}

void plain_loop_6000x4000(benchmark::State &state) {
    bench_source *s = photo(state.range(0) != 0);
    std::vector<unsigned char> out((size_t)portrait_bytes);
    for (auto _ : state) {
        plain_crop_and_scale(s->block.data(), 6000, 4000, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}

const portrait_raster *scaled_photo() {
    static portrait_raster raster = scale_block(photo(false)->block.data(), 6000, 4000);
    return &raster;
}

void export_to_new_file(benchmark::State &state) {
    const portrait_raster *raster = scaled_photo();
    char path[] = "/tmp/kadrova-bench-XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    for (auto _ : state) {
        remove(path);
        FILE *stream = create_output_file(path);
        if (!stream || !export_jpeg(stream, raster, path)) state.SkipWithError("export failed");
    }
    remove(path);
}

void append_bytes(void *context, void *data, int size) {
    std::vector<unsigned char> *out = (std::vector<unsigned char> *)context;
    out->insert(out->end(), (unsigned char *)data, (unsigned char *)data + size);
}

void encode_into_memory(benchmark::State &state) {
    const portrait_raster *raster = scaled_photo();
    std::vector<unsigned char> out;
    out.reserve(8 << 20);
    for (auto _ : state) {
        out.clear();
        stbi_write_jpg_to_func(append_bytes, &out, portrait_width, portrait_height, 3, raster->pixels, 92);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = (double)out.size();
}

// A row of a 7200-pixel-wide photo, RGB or RGBA at 8 or 16 bits a sample (3,
// 4, 6 or 8 bytes a pixel), under each filter type (1 to 4); state.range(2)
// chooses the plain loop.
void unfilter_row(benchmark::State &state) {
    png_format f = {};
    f.pixel_bytes = (int)state.range(1);
    f.row_bytes = (size_t)7200 * (size_t)f.pixel_bytes;
    std::vector<unsigned char> prior(f.row_bytes), filtered(f.row_bytes), row(f.row_bytes);
    std::mt19937 random(5);
    for (size_t i = 0; i < f.row_bytes; ++i) {
        prior[i] = (unsigned char)random();
        filtered[i] = (unsigned char)random();
    }
    const int type = (int)state.range(0);
    for (auto _ : state) {
        row = filtered;
        if (state.range(2))
            png_unfilter_plain(&f, type, row.data(), prior.data(), f.row_bytes);
        else
            png_unfilter(&f, type, row.data(), prior.data(), f.row_bytes);
        benchmark::DoNotOptimize(row.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.row_bytes);
}

// Four such rows under the same filter type (Sub, Average or Paeth), undone
// state.range(2) at a time: 1, 2 or 4 (of 16-bit samples, four at a time
// undo the high bytes only).
void unfilter_rows(benchmark::State &state) {
    png_format f = {};
    f.pixel_bytes = (int)state.range(1);
    f.depth = f.pixel_bytes >= 6 ? 16 : 8;
    f.row_bytes = (size_t)7200 * (size_t)f.pixel_bytes;
    std::vector<unsigned char> prior(f.row_bytes), filtered(4 * f.row_bytes), rows(4 * f.row_bytes);
    std::mt19937 random(5);
    for (unsigned char &b : prior) b = (unsigned char)random();
    for (unsigned char &b : filtered) b = (unsigned char)random();
    const int type = (int)state.range(0), together = (int)state.range(2);
    const int types[4] = {type, type, type, type};
    unsigned char *row[4];
    for (size_t k = 0; k < 4; ++k) row[k] = rows.data() + k * f.row_bytes;
    for (auto _ : state) {
        rows = filtered;
        // Four at a time as intake does it: two at a time where four would gain nothing.
        const bool four = together == 4 && png_unfilter_four(&f, types, row, prior.data(), f.row_bytes);
        if (!four && together >= 2) {
            png_unfilter_two(&f, type, row[0], type, row[1], prior.data(), f.row_bytes);
            png_unfilter_two(&f, type, row[2], type, row[3], row[1], f.row_bytes);
        }
        if (together == 1)
            for (size_t k = 0; k < 4; ++k) png_unfilter(&f, type, row[k], k ? row[k - 1] : prior.data(), f.row_bytes);
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * 4 * (int64_t)f.row_bytes);
}

}  // namespace

BENCHMARK(unfilter_row)->ArgNames({"filter", "pixel_bytes", "plain"})
    ->ArgsProduct({{1, 2, 3, 4}, {3, 4, 6, 8}, {0, 1}});
BENCHMARK(unfilter_rows)->ArgNames({"filter", "pixel_bytes", "together"})
    ->ArgsProduct({{1, 3, 4}, {3, 4, 6, 8}, {1, 2, 4}});
BENCHMARK(crop_and_scale_6000x4000)->ArgName("translucent")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(plain_loop_6000x4000)->ArgName("translucent")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(export_to_new_file)->Unit(benchmark::kMillisecond);
BENCHMARK(encode_into_memory)->Unit(benchmark::kMillisecond);
