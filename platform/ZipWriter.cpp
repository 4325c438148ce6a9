/*
 * Collects entries and turns them into a zip archive held in memory. The constructor opens a
 * libzip archive over a growable buffer source and keeps a second reference to that source.
 * AddDeflated stores each entry's bytes in the state, because libzip reads them only on closing.
 * Finish closes the archive, drops the entries and reads the buffer back. A null archive pointer
 * marks a writer that is finished, and both AddDeflated and Finish then throw.
 */
#include "ZipWriter.h"

#include <zip.h>

namespace {
QString ZipMessage(zip_error_t* error) {
  return QStringLiteral("Erro ao montar o arquivo zip: %1").arg(QString::fromUtf8(zip_error_strerror(error)));
}
QString ZipMessage(zip_t* archive) { return ZipMessage(zip_get_error(archive)); }
}  // namespace

struct ZipWriter::State {
  zip_source_t* buffer = nullptr;  // the archive's own bytes
  zip_t* archive = nullptr;
  // libzip reads the entries' data only when the archive is closed.
  std::vector<QByteArray> entries;
};

ZipWriter::ZipWriter() : state_(std::make_unique<State>()) {
  zip_error_t error;
  zip_error_init(&error);
  state_->buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!state_->buffer) {
    const QString message = ZipMessage(&error);
    zip_error_fini(&error);
    throw EZipError(message);
  }
  state_->archive = zip_open_from_source(state_->buffer, ZIP_TRUNCATE, &error);
  if (!state_->archive) {
    const QString message = ZipMessage(&error);
    zip_error_fini(&error);
    // The destructor does not run when a constructor throws, and the failed open did not take the
    // source, so it is released here.
    zip_source_free(state_->buffer);
    state_->buffer = nullptr;
    throw EZipError(message);
  }
  zip_error_fini(&error);
  // Closing the archive releases the source; we read the bytes afterwards.
  zip_source_keep(state_->buffer);
}

ZipWriter::~ZipWriter() {
  // Discards an archive that Finish never closed, giving back the archive's reference to the
  // buffer; the next line gives back the writer's own.
  if (state_->archive) zip_discard(state_->archive);
  if (state_->buffer) zip_source_free(state_->buffer);
}

void ZipWriter::AddDeflated(const QString& name, QByteArray data, int level) {
  if (!state_->archive) throw EZipError(QStringLiteral("Arquivo zip já encerrado."));
  state_->entries.push_back(std::move(data));
  // The pointer handed to libzip leads to the QByteArray's heap block, which stays where it is
  // when the vector grows and moves its elements.
  const QByteArray& bytes = state_->entries.back();
  zip_source_t* source = zip_source_buffer(state_->archive, bytes.constData(), bytes.size(), 0);
  if (!source) throw EZipError(ZipMessage(state_->archive));
  const zip_int64_t index = zip_file_add(state_->archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // Only a successful add passes the source to the archive; after a failure it is still ours to
    // free.
    zip_source_free(source);
    throw EZipError(ZipMessage(state_->archive));
  }
  // An explicit level: libzip's default is far slower for the same result.
  if (zip_set_file_compression(state_->archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                               static_cast<zip_uint32_t>(level)) < 0)
    throw EZipError(ZipMessage(state_->archive));
}

QByteArray ZipWriter::Finish() {
  if (!state_->archive) throw EZipError(QStringLiteral("Arquivo zip já encerrado."));
  if (zip_close(state_->archive) < 0) {
    // The message is taken first, since the error lives inside the archive that zip_discard
    // destroys.
    const QString message = ZipMessage(state_->archive);
    zip_discard(state_->archive);
    state_->archive = nullptr;
    throw EZipError(message);
  }
  state_->archive = nullptr;
  // Only now may the entries' bytes go: zip_close has read and compressed them.
  state_->entries.clear();

  zip_source_t* buffer = state_->buffer;
  QByteArray out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(buffer, &st) < 0 || zip_source_open(buffer) < 0)
    throw EZipError(ZipMessage(zip_source_error(buffer)));
  // The size is only a hint to avoid regrowth; the loop reads until the source reports its end.
  if (st.valid & ZIP_STAT_SIZE) out.reserve(static_cast<qsizetype>(st.size));
  char chunk[65536];
  for (;;) {
    const zip_int64_t n = zip_source_read(buffer, chunk, sizeof chunk);
    if (n < 0) {
      const QString message = ZipMessage(zip_source_error(buffer));
      zip_source_close(buffer);
      throw EZipError(message);
    }
    if (n == 0) break;
    out.append(chunk, static_cast<qsizetype>(n));
  }
  zip_source_close(buffer);
  return out;
}
