#pragma once
// Puts the generated registration screens behind the page registry: catalogue
// entities open as registration screens, the catalogue is rebuilt with the
// company's modules, and the screen tests reach a screen's test save. Called
// once from the program's start-up (and from tests).
void RegisterCadastroPages();
