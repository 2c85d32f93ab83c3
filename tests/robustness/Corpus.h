#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vidora::robustness {

// One broken file of the corpus: how it is made from the good clips. The list
// is the same on every run (fixed seeds), so a failure names a file that the
// next run makes again byte for byte.
struct BrokenCase {
    std::string label;    // unique, safe as a file name
    std::string fileName; // name with the extension a user would see
    // Builds the file at `path`.
    void (*make)(const BrokenCase& c, const std::string& path) = nullptr;
    std::string source;      // the good clip it starts from, when any
    std::string otherSource; // the clip that lends the body, for mixed files
    double fraction = 0;     // where to cut or how far the header reaches
    uint32_t seed = 0;       // for the random damage
    int amount = 0;          // bytes to flip, or length of an overwritten run
};

// Every case of the corpus, in a fixed order. Generates the good clips it
// needs first (cached between runs).
std::vector<BrokenCase> BrokenCorpus();

} // namespace vidora::robustness
