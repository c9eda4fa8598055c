#include "editor/text_search.h"

#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

#include "crypto/secure_memory.h"

namespace kestrin::ui {

namespace {

constexpr char16_t kSeparador = 0x2029;  // QTextDocument's line separator

// Without a branch, so that the compiler folds many characters per step: in
// prose the letters fall at random and a branch per character mispredicts
// so often that folding a large document cost more than copying it.
void Dobrar(char16_t* p, qsizetype n) {
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        const bool minuscula = static_cast<char16_t>(c - u'a') < 26;  // a-z only
        p[i] = static_cast<char16_t>(c - (minuscula ? 32 : 0));
    }
}

void Apagar(QString& Texto) {
    if (Texto.isNull()) return;
    if (!Texto.isDetached()) {
        Texto = QString();  // shared with someone else: not ours to wipe
        return;
    }
    // The whole allocation: a shorter text leaves older characters behind it.
    if (Texto.capacity() > 0)
        SecureZero(Texto.data(), static_cast<std::size_t>(Texto.capacity()) * sizeof(QChar));
    Texto = QString();
}

}  // namespace

bool EmBranco(std::string_view Texto) {
    return std::all_of(Texto.begin(), Texto.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

void MaiusculasAscii(QString& Texto) {
    if (Texto.isEmpty()) return;
    Dobrar(reinterpret_cast<char16_t*>(Texto.data()), Texto.size());
}

bool TermoParaBusca(QString& Termo, bool IgnorarMaiusculas) {
    if (Termo.contains(QChar(kSeparador))) return false;
    QString normal;
    normal.reserve(Termo.size());
    const qsizetype n = Termo.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = Termo[i];
        if (c == u'\r' && i + 1 < n && Termo[i + 1] == u'\n') {
            normal += QChar(kSeparador);
            ++i;
        } else if ((c == u'\r' && i + 1 == n) || (c == u'\n' && i == 0)) {
            normal += QChar(kSeparador);  // one half of a CR LF break
        } else if (c == u'\r' || c == u'\n') {
            return false;  // a lone CR or LF inside the term matches no CR LF
        } else {
            normal += c;
        }
    }
    if (IgnorarMaiusculas) MaiusculasAscii(normal);
    Termo = normal;
    return true;
}

TEspelhoDeBusca::TEspelhoDeBusca(QTextDocument& Documento, QObject* parent)
    : QObject(parent), FDocumento(Documento) {
    Recompor();
    connect(&FDocumento, &QTextDocument::contentsChange, this, &TEspelhoDeBusca::Aplicar);
}

TEspelhoDeBusca::~TEspelhoDeBusca() { Apagar(FTexto); }

void TEspelhoDeBusca::Recompor() {
    Apagar(FTexto);
    FTexto = FDocumento.toRawText();  // raw: U+00A0 stays, breaks are U+2029
    MaiusculasAscii(FTexto);
}

// The document reports that Removidos characters at Posicao were replaced by
// Acrescentados new ones. The counts may run past the end of the text (the
// document counts its closing separator); anything that does not add up is
// answered by copying the whole text again.
void TEspelhoDeBusca::Aplicar(int Posicao, int Removidos, int Acrescentados) {
    const qsizetype tamanhoNovo = FDocumento.characterCount() - 1;
    if (Posicao < 0 || Posicao > FTexto.size() || Posicao > tamanhoNovo || Removidos < 0 ||
        Acrescentados < 0) {
        Recompor();
        return;
    }
    const qsizetype removidos = std::min<qsizetype>(Removidos, FTexto.size() - Posicao);
    const qsizetype acrescentados = std::min<qsizetype>(Acrescentados, tamanhoNovo - Posicao);
    if (FTexto.size() - removidos + acrescentados != tamanhoNovo) {
        Recompor();
        return;
    }
    // The whole text replaced (a load): one raw copy of the document is far
    // cheaper than selecting the new text through a cursor.
    if (Posicao == 0 && removidos == FTexto.size()) {
        Recompor();
        return;
    }
    QString novos;
    if (acrescentados > 0) {
        QTextCursor cursor(&FDocumento);
        cursor.setPosition(Posicao);
        cursor.setPosition(static_cast<int>(Posicao + acrescentados), QTextCursor::KeepAnchor);
        novos = cursor.selectedText();  // raw characters, breaks as U+2029
        MaiusculasAscii(novos);
    }
    FTexto.replace(Posicao, removidos, novos);
}

qint64 PosicaoDe(QStringView Texto, QStringView Termo, qint64 Inicio) {
    if (Inicio < 1 || Inicio > Texto.size()) return 0;
    const qsizetype achado = Texto.indexOf(Termo, Inicio - 1, Qt::CaseSensitive);
    return achado < 0 ? 0 : achado + 1;
}

}  // namespace kestrin::ui
