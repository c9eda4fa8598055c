#include "editor/text_search.h"

#include <algorithm>

namespace kestrin::busca {

namespace {

constexpr char16_t kSeparadorDeLinhas = 0x2029;  // QTextDocument's block separator

bool AltoSubstituto(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool BaixoSubstituto(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

char Dobrar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace

std::string TextoUtf8(std::u16string_view Bruto, bool IgnorarMaiusculas) {
    std::string saida;
    saida.resize(Bruto.size() * 3);  // the most any code unit takes
    char* p = saida.data();
    const std::size_t n = Bruto.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = Bruto[i];
        if (c < 0x80) {
            const char b = static_cast<char>(c);
            *p++ = IgnorarMaiusculas ? Dobrar(b) : b;
        } else if (c == kSeparadorDeLinhas) {
            *p++ = '\r';
            *p++ = '\n';
        } else if (c < 0x800) {
            *p++ = static_cast<char>(0xC0 | (c >> 6));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (AltoSubstituto(c) && i + 1 < n && BaixoSubstituto(Bruto[i + 1])) {
            const char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(Bruto[i + 1]) - 0xDC00);
            ++i;
            *p++ = static_cast<char>(0xF0 | (cp >> 18));
            *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (AltoSubstituto(c) || BaixoSubstituto(c)) {
            *p++ = '?';
        } else {
            *p++ = static_cast<char>(0xE0 | (c >> 12));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    saida.resize(static_cast<std::size_t>(p - saida.data()));
    return saida;
}

void MaiusculasAscii(std::string& Texto) {
    for (char& c : Texto) c = Dobrar(c);
}

bool EmBranco(std::string_view Texto) {
    return std::all_of(Texto.begin(), Texto.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

std::int64_t PosicaoDe(std::string_view Texto, std::string_view Termo, std::int64_t Inicio) {
    if (Inicio < 1 || static_cast<std::uint64_t>(Inicio) > Texto.size()) return 0;
    const std::size_t achado = Texto.find(Termo, static_cast<std::size_t>(Inicio - 1));
    return achado == std::string_view::npos ? 0 : static_cast<std::int64_t>(achado) + 1;
}

std::int64_t UnidadesDoCursor(std::string_view Texto, std::size_t Bytes) {
    Bytes = std::min(Bytes, Texto.size());
    std::int64_t unidades = 0;
    for (std::size_t i = 0; i < Bytes; ++i) {
        const auto b = static_cast<unsigned char>(Texto[i]);
        if (b == '\r') continue;            // the LF behind it stands for the break
        if ((b & 0xC0) == 0x80) continue;   // continuation byte
        unidades += (b >= 0xF0) ? 2 : 1;    // four-byte forms are surrogate pairs
    }
    return unidades;
}

}  // namespace kestrin::busca
