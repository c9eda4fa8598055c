// Where Kestrin keeps its two fixed files.
#pragma once

#include <string>

namespace kestrin {

inline constexpr const char* ARQUIVO_SENHA = "senha_app.dat";   // master password file
inline constexpr const char* ARQUIVO_CONTEUDO = "contend.dat";  // content file

// The local application-data folder with one trailing separator (the
// system's: "\" on Windows, "/" elsewhere): LOCALAPPDATA; else USERPROFILE +
// "AppData" + "Local" (on Windows also when USERPROFILE is empty); else
// XDG_DATA_HOME, else HOME + "/.local/share". Formed anew at every call.
std::string ObterPastaLocalAppData();

// The data folder (ObterPastaLocalAppData + "lumetrica/kestrin/") followed
// directly by ANomeArquivo. Creates nothing.
std::string ObterCaminhoArquivoKestrin(const std::string& ANomeArquivo);

// True when a regular file (not a folder) exists at Path; links are followed.
bool FileExists(const std::string& Path);

// Creates the folder that will hold Path, with its parents, owner-only (0700)
// for the folders it creates. Throws EFCreateError for Path on failure.
void CreateFolderFor(const std::string& Path);

}  // namespace kestrin
