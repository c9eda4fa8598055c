// The byte-level pieces of the editor's find-next: the editor's text as UTF-8
// with CR LF line breaks, ASCII-only case folding, the search itself and the
// mapping of a byte position back to the editor's caret units. No Qt here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrin::busca {

// The editor's text as UTF-8 with CR LF line breaks, built from the
// document's raw UTF-16 in which U+2029 separates the lines. A lone surrogate
// becomes one "?". With IgnorarMaiusculas the letters a-z become A-Z; every
// other byte stays, so byte lengths do not change.
std::string TextoUtf8(std::u16string_view Bruto, bool IgnorarMaiusculas);

// Upper-cases the ASCII letters a-z in place; every other byte stays.
void MaiusculasAscii(std::string& Texto);

// True when nothing is left after removing the leading and trailing bytes
// 0 to 32 (spaces and control characters).
bool EmBranco(std::string_view Texto);

// The 1-based byte position of the leftmost occurrence of Termo in Texto that
// starts at or after the 1-based byte Inicio; 0 when there is none or when
// Inicio lies beyond the last byte.
std::int64_t PosicaoDe(std::string_view Texto, std::string_view Termo, std::int64_t Inicio);

// How many caret positions of the editor the first Bytes bytes of a text
// made by TextoUtf8 take: UTF-16 code units, with a CR LF line break counted
// once (the editor's document holds one separator per break).
std::int64_t UnidadesDoCursor(std::string_view Texto, std::size_t Bytes);

}  // namespace kestrin::busca
