#pragma once
// What the order, purchase and suggestion tests share: a shop set up to
// issue documents in simulation mode, and a log of the toasts shown.
#include <QStringList>

#include "Erp.Db.h"
#include "UI.Toast.h"

// The company in simulation mode with a general tax rule, the user "admin"
// and the customer "Maria Silva" whom the NF-e accepts (CPF and address).
inline void PrepararLojaSimulacao() {
  ExecScript(SharedConnection(), QStringLiteral(R"SQL(
    update empresa set razao_social = 'Loja Teste Ltda', nome_fantasia = 'Loja Teste', cnpj = '12345678000195',
      ie = '111222333444', uf = 'SP', cidade = 'São Paulo', cod_municipio = 3550308, logradouro = 'Rua A',
      numero = '10', bairro = 'Centro', cep = '01001000', crt = 3, fiscal_modo = 'simulacao', fiscal_ambiente = 2;
    insert into regra_fiscal (descricao, cfop, cst_icms, aliq_icms, base_icms, cst_pis, aliq_pis, cst_cofins, aliq_cofins)
      values ('Geral', '5102', '00', 18, 100, '01', 1.65, '01', 7.6);
    insert into usuario (nome, login, perfil) values ('Admin', 'admin', 'admin');
    insert into pessoa (nome, cpf_cnpj, cliente, logradouro, numero, bairro, cidade, uf, cep, cod_municipio)
      values ('Maria Silva', '52998224725', true, 'Rua B', '5', 'Centro', 'São Paulo', 'SP', '01002000', 3550308);
  )SQL"));
}

// The toasts shown while it lives, by tone.
struct TToastLog {
  QStringList Ok, Errors, Infos;
  TToastLog() {
    TUIToastManager::AddShowListener(this, [this](const QString& AMessage, TUIToastTone ATone) {
      if (ATone == TUIToastTone::ttSuccess) Ok << AMessage;
      else if (ATone == TUIToastTone::ttError) Errors << AMessage;
      else Infos << AMessage;
    });
  }
  ~TToastLog() { TUIToastManager::RemoveShowListener(this); }
  TToastLog(const TToastLog&) = delete;
  TToastLog& operator=(const TToastLog&) = delete;
};
