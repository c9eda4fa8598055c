// Wine does not hand a Windows program the variables whose names start with
// QT_, so the cross build's window tests get theirs as KESTRIN_WINE_QT_...
// (see KestrinTesting.cmake). They are put back under their own names before
// main runs, and so before the test's QApplication reads them.
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

namespace {

const struct TQtVariablesFromWine {
    TQtVariablesFromWine() {
        const std::string prefix = "KESTRIN_WINE_";
        std::vector<std::pair<std::string, std::string>> found;
        for (char** entry = _environ; entry != nullptr && *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const auto equals = text.find('=');
            if (equals == std::string::npos || text.compare(0, prefix.size(), prefix) != 0) continue;
            found.emplace_back(text.substr(prefix.size(), equals - prefix.size()), text.substr(equals + 1));
        }
        for (const auto& [name, value] : found) _putenv_s(name.c_str(), value.c_str());
    }
} kQtVariablesFromWine;

}  // namespace
