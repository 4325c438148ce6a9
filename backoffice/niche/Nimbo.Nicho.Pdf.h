#pragma once
// The documents the niche modules and the order pages generate: where they
// are written and how they are opened.
#include <QString>

// The folder "documentos/<ASub>/" beside the program, with every missing
// parent created ("pedidos", "etiquetas", "vales", "balanca").
QString PastaDocumentos(const QString& ASub);
// Opens a generated file with the desktop's viewer, unless the screenshot run
// is on ("--shot") or the file does not exist.
void AbrirDocumento(const QString& APath);
