#!/usr/bin/env bash
# Regenerates the screenshots kept in docs/ from the programs' own --shot
# modes, on a throw-away PostgreSQL cluster with the demonstration store:
#   docs/screenshots/         back office, light (every menu page, forms, login)
#   docs/screenshots/escuro/  the same pages in the dark look
#   docs/pdv/                 the point of sale's tour
# Usage: scripts/shots.sh [BUILD_DIR [OUT_DIR]]   (defaults: build, docs)
# Needs the two programs built in BUILD_DIR (cmake --build BUILD_DIR --target Lojaflux LojafluxPdv).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$(cd "${1:-build}" && pwd)
OUT=${2:-$ROOT/docs}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
for p in Lojaflux LojafluxPdv; do
  [ -x "$BUILD/$p" ] || { echo "shots.sh: $BUILD/$p não existe; compile-o antes." >&2; exit 1; }
done
. scripts/pg.sh

WORK=$(mktemp -d /tmp/lojaflux-shots.XXXXXX)
chmod 755 "$WORK"
PGDIR=$WORK/pg
cleanup() { pg_stop "$PGDIR"; rm -rf "$WORK"; }
trap cleanup EXIT
PORT=$(pg_free_port)
pg_init "$PGDIR" "$PORT" test
pg_start "$PGDIR"

# Demonstration logins only (db/demo.sql): never a real store's passwords.
PASS=shots-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
printf "create role erp login password '%s';\ncreate database erp owner erp;\n" "$PASS" |
  pg_psql "$PGDIR" "$PORT" -d postgres

# The programs run from a folder of their own: they read erp.ini beside themselves.
STAGE=$WORK/stage
mkdir -p "$STAGE"
cp "$BUILD/Lojaflux" "$BUILD/LojafluxPdv" "$STAGE/"
cp -r "$BUILD/db" "$STAGE/db"
[ -d "$BUILD/schemas" ] && cp -r "$BUILD/schemas" "$STAGE/schemas"
umask 077
printf '[banco]\nhost=127.0.0.1\nporta=%s\nbanco=erp\nusuario=erp\nsenha=%s\n' "$PORT" "$PASS" > "$STAGE/erp.ini"
umask 022

export QT_QPA_PLATFORM=offscreen TZ=America/Sao_Paulo
export LOJAFLUX_ADMIN_PASSWORD=admin123
export LOJAFLUX_PDV_TOUR_SENHA_CAIXA=caixa123 LOJAFLUX_PDV_TOUR_SENHA_ADMIN=admin123

# The schema and the demonstration store come from the program itself: --shot
# prepares an empty database (and marks it as a scratch one) before it writes.
(cd "$STAGE" && ./Lojaflux --shot "$WORK/warm" --ids painel >/dev/null 2>&1) || true

# Every page of the menu with every module on, the registration screens also
# with a record open and a new one.
PAGES="painel,clientes,clientes:ficha,clientes:novo,fornecedores,fornecedores:ficha,produtos,produtos:ficha,produtos:novo"
PAGES+=",formas-pagamento,formas-pagamento:ficha,categorias,categorias:ficha,marcas,servicos,servicos:ficha"
PAGES+=",promocoes,promocoes:ficha,lotes,vales,pedidos-venda,orcamentos,vendas-pdv,condicionais,trocas"
PAGES+=",ordens-servico,pedidos-compra,sugestao-compra,grades,etiquetas,balanca,posicao-estoque,movimentacoes"
PAGES+=",inventario,perdas,contas-receber,contas-pagar,caixas,crediario,documentos-fiscais,regras-fiscais,regras-fiscais:ficha"
PAGES+=",relatorio-vendas,curva-abc,ranking-clientes,auditoria,empresa,fiscal-config,aparencia,usuarios"
MODS=grade,condicional,troca,balanca,promocao,lote,servicos,crediario
run_shots() {  # folder, steps
  rm -rf "$1"
  if ! (cd "$STAGE" && ./Lojaflux --shot "$1" --ids "$2" --modulos "$MODS"); then
    cat "$1/erro.txt" >&2 2>/dev/null || true
    exit 1
  fi
}
run_shots "$WORK/claro" "login,$PAGES"
run_shots "$WORK/escuro" "tema-escuro,login,$PAGES"
# An order open in the orders editor.
if ! (cd "$STAGE" && ./Lojaflux --shot "$WORK/editor" --ids pedidos-venda --editor --modulos "$MODS"); then
  cat "$WORK/editor/erro.txt" >&2 2>/dev/null || true
  exit 1
fi
if ! (cd "$STAGE" && ./LojafluxPdv --shot "$WORK/pdv"); then
  cat "$WORK/pdv/erro.txt" >&2 2>/dev/null || true
  exit 1
fi

rm -rf "$OUT/screenshots" "$OUT/pdv"
mkdir -p "$OUT/screenshots/escuro" "$OUT/pdv"
cp "$WORK"/claro/*.png "$OUT/screenshots/"
cp "$WORK"/escuro/*.png "$OUT/screenshots/escuro/"
cp "$WORK"/pdv/*.png "$OUT/pdv/"
cp "$WORK/editor/pedidos-venda.png" "$OUT/screenshots/pedidos-venda-editor.png"
echo "shots.sh: $(ls "$OUT/screenshots" "$OUT/screenshots/escuro" "$OUT/pdv" | grep -c '\.png$') imagens em $OUT"
