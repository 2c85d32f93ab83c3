#include "tests/robustness/Corpus.h"

#include "tests/support/MediaFiles.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vidora::robustness {

namespace {

using test::Container;

constexpr uint32_t kSeed = 0x5eed2024;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

size_t Cut(size_t size, double fraction) {
    return std::min(size, static_cast<size_t>(static_cast<double>(size) * fraction));
}

void MakeEmpty(const BrokenCase&, const std::string& path) {
    WriteAll(path, "");
}

void MakeTruncated(const BrokenCase& c, const std::string& path) {
    const std::string bytes = ReadAll(c.source);
    // At least one byte: an empty file is a case of its own.
    WriteAll(path, bytes.substr(0, std::max<size_t>(1, Cut(bytes.size(), c.fraction))));
}

void MakeFlipped(const BrokenCase& c, const std::string& path) {
    std::string bytes = ReadAll(c.source);
    std::mt19937 rng(c.seed);
    std::uniform_int_distribution<size_t> where(0, bytes.size() - 1);
    std::uniform_int_distribution<int> bit(0, 7);
    for (int i = 0; i < c.amount; ++i) {
        bytes[where(rng)] ^= static_cast<char>(1 << bit(rng));
    }
    WriteAll(path, bytes);
}

void MakeOverwritten(const BrokenCase& c, const std::string& path) {
    std::string bytes = ReadAll(c.source);
    std::mt19937 rng(c.seed);
    const size_t run = std::min<size_t>(static_cast<size_t>(c.amount), bytes.size());
    // The first run of each clip hits the header, where the damage matters
    // most; the others land anywhere.
    const size_t start =
        c.fraction == 0 ? 0 : std::uniform_int_distribution<size_t>(0, bytes.size() - run)(rng);
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t i = 0; i < run; ++i) {
        bytes[start + i] = static_cast<char>(byte(rng));
    }
    WriteAll(path, bytes);
}

void MakeMixed(const BrokenCase& c, const std::string& path) {
    const std::string head = ReadAll(c.source);
    const std::string body = ReadAll(c.otherSource);
    const size_t headBytes = std::max<size_t>(64, Cut(head.size(), c.fraction));
    const size_t bodyFrom = std::min(body.size(), headBytes);
    WriteAll(path, head.substr(0, headBytes) + body.substr(bodyFrom));
}

void MakeChained(const BrokenCase& c, const std::string& path) {
    WriteAll(path, ReadAll(c.source) + ReadAll(c.otherSource));
}

void MakeText(const BrokenCase&, const std::string& path) {
    std::ostringstream text;
    for (int i = 0; i < 200; ++i) {
        text << "Line " << i << ": this is a plain text file with a media name.\n";
    }
    WriteAll(path, text.str());
}

void MakeNoise(const BrokenCase& c, const std::string& path) {
    std::mt19937 rng(c.seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(static_cast<size_t>(c.amount), '\0');
    for (char& b : bytes) {
        b = static_cast<char>(byte(rng));
    }
    WriteAll(path, bytes);
}

std::string Short(Container c) {
    std::string n = test::Name(c);
    std::erase(n, '-');
    return n;
}

} // namespace

std::vector<BrokenCase> BrokenCorpus() {
    const Container all[] = {Container::Avi, Container::MpegPs, Container::Asf, Container::Mp4,
                             Container::Ogg, Container::Wav,    Container::Mp3};
    std::vector<std::string> clips;
    for (Container c : all) {
        test::ClipRecipe s;
        s.container = c;
        s.seconds = 1.0;
        s.video = c != Container::Wav && c != Container::Mp3;
        clips.push_back(test::MakeClip(s));
    }

    std::vector<BrokenCase> cases;
    uint32_t seed = kSeed;
    auto add = [&](BrokenCase c, Container ext) {
        c.fileName = c.label + test::Extension(ext);
        c.seed = seed++;
        cases.push_back(std::move(c));
    };

    auto make = [](std::string label, void (*how)(const BrokenCase&, const std::string&),
                   std::string source = {}, std::string other = {}, double fraction = 0,
                   int amount = 0) {
        BrokenCase c;
        c.label = std::move(label);
        c.make = how;
        c.source = std::move(source);
        c.otherSource = std::move(other);
        c.fraction = fraction;
        c.amount = amount;
        return c;
    };

    for (size_t i = 0; i < std::size(all); ++i) {
        const Container c = all[i];
        const std::string& clip = clips[i];
        const std::string name = Short(c);
        add(make("empty-" + name, MakeEmpty), c);

        // From the first bytes of a header to a file that lacks only its end.
        for (double f : {0.0, 0.002, 0.01, 0.05, 0.1, 0.25, 0.4, 0.5, 0.75, 0.9, 0.99}) {
            add(make("cut-" + name + "-" + std::to_string(static_cast<int>(f * 1000)),
                     MakeTruncated, clip, {}, f),
                c);
        }
        for (int n : {1, 8, 64, 512, 4096, 16384}) {
            add(make("flip-" + name + "-" + std::to_string(n), MakeFlipped, clip, {}, 0, n), c);
        }
        for (int k = 0; k < 4; ++k) {
            add(make("over-" + name + "-" + std::to_string(k), MakeOverwritten, clip, {},
                     static_cast<double>(k), k == 0 ? 256 : 2048 << k),
                c);
        }
        // This format's header on every other format's body, named as this
        // format.
        for (size_t j = 0; j < std::size(all); ++j) {
            if (j != i) {
                add(make("mix-" + name + "-on-" + Short(all[j]), MakeMixed, clip, clips[j], 0.05),
                    c);
            }
        }
        // A whole file with another format's whole file after it.
        add(make("chain-" + name, MakeChained, clip, clips[(i + 1) % std::size(all)]), c);
        add(make("text-" + name, MakeText), c);
    }
    for (int n : {1, 4096, 300000}) {
        add(make("noise-" + std::to_string(n), MakeNoise, {}, {}, 0, n), Container::Avi);
    }
    return cases;
}

} // namespace vidora::robustness
