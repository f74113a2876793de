#include "app/ValueLabel.h"

#include <QBackingStore>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QTextLine>
#include <QVector>
#include <QWindow>
#include <QtMath>
#include <cstring>
#include <map>

#include "diagram/plot/sgr_def.h"

namespace {

int AlphabetIndex(QChar c) {
  return TValueLabel::Alphabet().indexOf(c);
}

// Lays out text as the label's text drawing does: one line, left to right.
bool LayOut(const QString& text, const QFont& f, QPaintDevice* dev, QGlyphRun& run, qreal& ascent) {
  QTextLayout layout(text, f, dev);
  QTextOption opt;
  opt.setWrapMode(QTextOption::NoWrap);
  opt.setTextDirection(Qt::LeftToRight);
  layout.setTextOption(opt);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (!line.isValid()) return false;
  line.setLineWidth(1e6);
  line.setPosition(QPointF(0, 0));
  layout.endLayout();
  const QList<QGlyphRun> runs = layout.glyphRuns();
  if (runs.size() != 1) return false;  // a fallback font, for instance
  run = runs.front();
  ascent = line.ascent();
  return true;
}

constexpr int kTableCacheSize = 16;

}  // namespace

const QString& TValueLabel::Alphabet() {
  static const QString a = QString::fromUtf8("0123456789+-.,E\u00B0C");
  return a;
}

TValueLabel::TValueLabel(QWidget* parent) : QLabel(parent) {
  // A reading is never rich text: no guess at every new value.
  setTextFormat(Qt::PlainText);
}

void TValueLabel::SetGlyphsAllowed(bool on) {
  allowed_ = on;
  update();
}

// The label as the panel sets it up, drawn by a style that draws item text
// with the painter's own text drawing. For a new text (newText) the picture
// and the pixel ratio are left out: setting the text drops any picture, and
// the direct drawing checks the ratio of the window's buffer.
bool TValueLabel::Plain(bool newText) const {
  if (!allowed_ || !isEnabled() || frameShape() != QFrame::NoFrame || margin() != 0 ||
      indent() > 0 || wordWrap() || alignment() != (Qt::AlignHCenter | Qt::AlignTop) ||
      layoutDirection() != Qt::LeftToRight || textFormat() != Qt::PlainText || buddy() ||
      (textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)) ||
      (!newText && (devicePixelRatioF() != 1 || !pixmap().isNull())))
    return false;
  if (style() != styleChecked_) {
    styleChecked_ = style();
    const QString name = styleChecked_->name().toLower();
    styleOk_ = name == "fusion" || name == "windows";
  }
  return styleOk_;
}

// The way of laying coverage over pixels that gives the painter's own text,
// pixel for pixel, in both buffer formats a window has, for the label's
// colours and for others (the two ways differ only where neither colour is
// black or white); none when neither does.
void TValueLabel::FindBlend(TGlyphTable& t, const QStringList& samples) const {
  const auto opaque = [](QColor c) {
    c.setAlpha(255);
    return c;
  };
  const QColor text = opaque(palette().color(foregroundRole()));
  const std::vector<std::pair<QColor, QColor>> colours = {
      {QColor(Qt::white), text},
      {opaque(palette().color(backgroundRole())), text},
      {QColor(0xB0, 0xC4, 0xDE), QColor(0x8B, 0x00, 0x00)},
      {QColor(0x80, 0x80, 0x80), QColor(0x30, 0x60, 0x90)}};
  const QRect r(0, 0, qMax(width(), 1), qMax(height(), 1));
  for (int how : {1, 2}) {
    t.Blend = how;
    bool same = true;
    for (QImage::Format f : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32})
      for (const auto& [back, pen] : colours)
        for (const QString& s : samples) {
          QImage ours(r.size(), f);
          ours.setDotsPerMeterX(qRound(logicalDpiX() / 0.0254));
          ours.setDotsPerMeterY(qRound(logicalDpiY() / 0.0254));
          ours.fill(back);
          QImage theirs = ours;
          {
            QPainter pt(&theirs);
            pt.setFont(font());
            pt.setPen(QPen(pen, 1));
            pt.drawText(r, Qt::AlignHCenter | Qt::AlignTop | Qt::TextForceLeftToRight, s);
          }
          if (!same || !Stamp(ours, r, r, s, t, pen.rgb()) || ours != theirs) same = false;
        }
    if (same) return;
  }
  t.Blend = 0;
}

// Per font: the glyph and advance of every character a reading uses, taken
// from one layout of every pair of them, so that a glyph that changes with
// its neighbour (kerning, substitution) is seen. Then a few readings drawn
// both ways must agree pixel for pixel. Otherwise the table is not usable.
const TValueLabel::TGlyphTable& TValueLabel::Table(const QFont& f) {
  // The font's key is built as a string: compared only when the font changed.
  const int dpi = logicalDpiY();
  if (table_ && tableDpi_ == dpi && f == tableFont_) return *table_;
  tableFont_ = f;
  tableDpi_ = dpi;
  const QString key = f.key() + QLatin1Char('/') + QString::number(dpi);
  static std::map<QString, std::shared_ptr<const TGlyphTable>> cache;
  auto found = cache.find(key);
  if (found != cache.end()) {
    table_ = found->second;
    return *table_;
  }
  auto t = std::make_shared<TGlyphTable>();
  const QString& a = Alphabet();
  QString pairs;
  for (QChar x : a)
    for (QChar y : a) pairs += QString(x) + y;
  QGlyphRun run;
  qreal ascent = 0;
  bool ok = LayOut(pairs, f, this, run, ascent);
  const QVector<quint32> glyphs = ok ? run.glyphIndexes() : QVector<quint32>();
  const QVector<QPointF> pos = ok ? run.positions() : QVector<QPointF>();
  ok = ok && glyphs.size() == pairs.size() && pos.size() == pairs.size();
  std::array<bool, 32> seen{};
  for (int k = 0; ok && k + 1 < pairs.size(); ++k) {
    const int c = AlphabetIndex(pairs[k]);
    const qreal adv = (pos[k + 1].x() - pos[k].x()) * 64;
    const int adv64 = qRound(adv);
    if (adv != adv64 || pos[k].y() != pos[0].y()) ok = false;
    if (!ok) break;
    if (!seen[c]) {
      seen[c] = true;
      t->Glyph[c] = glyphs[k];
      t->Advance64[c] = adv64;
    } else if (t->Glyph[c] != glyphs[k] || t->Advance64[c] != adv64) {
      ok = false;
    }
  }
  for (int c = 0; ok && c < a.size(); ++c) ok = seen[c];
  if (ok) {
    t->Raw = run.rawFont();
    t->Baseline64 = qRound(pos[0].y() * 64);
    ok = t->Raw.isValid() && t->Baseline64 == qRound(ascent * 64);
  }
  if (ok) {
    t->Usable = true;
    const QStringList samples = {
        QString::fromUtf8("-123.45\u00B0C"), QString::fromUtf8("0.00\u00B0C"),
        QString::fromUtf8("---,--\u00B0C"),  QString::fromUtf8("27,81\u00B0C"),
        QString::fromUtf8("-8.1\u00B0C"),    QString::fromUtf8("1.5E+6\u00B0C")};
    for (int w : {width(), width() + 1})
      for (const QString& s : samples) {
        QImage ours(qMax(w, 1), qMax(height(), 1), QImage::Format_ARGB32_Premultiplied);
        ours.setDotsPerMeterX(qRound(logicalDpiX() / 0.0254));
        ours.setDotsPerMeterY(qRound(logicalDpiY() / 0.0254));
        ours.fill(Qt::white);
        QImage theirs = ours;
        QPainter po(&ours), pt(&theirs);
        for (QPainter* p : {&po, &pt}) {
          p->setFont(font());
          p->setPen(QPen(palette().brush(foregroundRole()), 1));
        }
        const bool drawn = DrawGlyphs(po, QRect(0, 0, w, height()), s, *t);
        pt.drawText(QRect(0, 0, w, height()),
                    Qt::AlignHCenter | Qt::AlignTop | Qt::TextForceLeftToRight, s);
        po.end();
        pt.end();
        if (!drawn || ours != theirs) t->Usable = false;
      }
    if (t->Usable) FindBlend(*t, samples);
  }
  if (cache.size() >= kTableCacheSize) cache.clear();
  cache[key] = t;
  table_ = t;
  return *table_;
}

bool TValueLabel::Place(const QRect& r, const QString& text, const TGlyphTable& t,
                        std::array<quint32, 64>& glyphs, std::array<qint64, 64>& x64, qint64& y64,
                        int& n) {
  n = static_cast<int>(text.size());
  if (n == 0 || n > 64) return false;
  qint64 x = 0;
  for (int k = 0; k < n; ++k) {
    const int c = AlphabetIndex(text[k]);
    if (c < 0) return false;
    x64[static_cast<size_t>(k)] = x;
    glyphs[static_cast<size_t>(k)] = t.Glyph[static_cast<size_t>(c)];
    x += t.Advance64[static_cast<size_t>(c)];
  }
  // The line is centred in the rectangle from its advance in the layout's
  // 1/64 pixel, the half unit of an odd difference dropped, as the painter's
  // text drawing places it. A text wider than the rectangle is left to it.
  const qint64 room = static_cast<qint64>(r.width()) * 64;
  if (x > room) return false;
  const qint64 x0 = static_cast<qint64>(r.x()) * 64 + (room - x) / 2;
  for (int k = 0; k < n; ++k) x64[static_cast<size_t>(k)] += x0;
  y64 = static_cast<qint64>(r.y()) * 64 + t.Baseline64;
  return true;
}

bool TValueLabel::DrawGlyphs(QPainter& p, const QRect& r, const QString& text,
                             const TGlyphTable& t) const {
  std::array<quint32, 64> at{};
  std::array<qint64, 64> x64{};
  qint64 y64 = 0;
  int n = 0;
  if (!Place(r, text, t, at, x64, y64, n)) return false;
  QVector<quint32> glyphs(n);
  QVector<QPointF> pos(n);
  for (int k = 0; k < n; ++k) {
    glyphs[k] = at[static_cast<size_t>(k)];
    pos[k] = QPointF(x64[static_cast<size_t>(k)] / 64.0, y64 / 64.0);
  }
  QGlyphRun run;
  run.setRawFont(t.Raw);
  run.setGlyphIndexes(glyphs);
  run.setPositions(pos);
  p.drawGlyphRun(QPointF(0, 0), run);
  return true;
}

namespace {

using TStamp = TValueLabel::TGlyphTable::TStamp;

// A glyph drawn by the painter in white on black at (fx, fy)/64 of a pixel:
// what it leaves is its coverage.
TStamp MakeStamp(const QRawFont& raw, quint32 glyph, int fx, int fy) {
  TStamp s;
  const QRectF br = raw.boundingRect(glyph);
  constexpr int kMargin = 4;
  const int ox = kMargin - qFloor(br.left()), oy = kMargin - qFloor(br.top());
  const int w = qMax(1, qCeil(br.right()) + ox + kMargin);
  const int h = qMax(1, qCeil(br.bottom()) + oy + kMargin);
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(0xFF000000u);
  {
    QPainter p(&img);
    p.setPen(QPen(QColor(255, 255, 255), 1));
    QGlyphRun run;
    run.setRawFont(raw);
    run.setGlyphIndexes({glyph});
    run.setPositions({QPointF(ox + fx / 64.0, oy + fy / 64.0)});
    p.drawGlyphRun(QPointF(0, 0), run);
  }
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      const QRgb v = line[x];
      if (qRed(v) != qGreen(v) || qGreen(v) != qBlue(v)) s.Gray = false;
      if (qRed(v) == 0) continue;
      x0 = qMin(x0, x);
      x1 = qMax(x1, x);
      y0 = qMin(y0, y);
      y1 = qMax(y1, y);
    }
  }
  if (x1 < 0) return s;  // a space: nothing to lay
  s.X = x0 - ox;
  s.Y = y0 - oy;
  s.W = x1 - x0 + 1;
  s.H = y1 - y0 + 1;
  s.A.resize(static_cast<size_t>(s.W) * static_cast<size_t>(s.H));
  for (int y = 0; y < s.H; ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y0 + y));
    for (int x = 0; x < s.W; ++x)
      s.A[static_cast<size_t>(y * s.W + x)] = static_cast<uchar>(qRed(line[x0 + x]));
  }
  return s;
}

// The painter's multiply of the four channels of x by a/255, two at a time.
inline uint32_t ByteMul(uint32_t x, uint32_t a) {
  uint32_t t = (x & 0xFF00FFu) * a;
  t = ((t + ((t >> 8) & 0xFF00FFu) + 0x800080u) >> 8) & 0xFF00FFu;
  x = ((x >> 8) & 0xFF00FFu) * a;
  x = (x + ((x >> 8) & 0xFF00FFu) + 0x800080u) & 0xFF00FF00u;
  return x | t;
}

// The same, of the sum x * a + y * b, rounded once (a + b = 255).
inline uint32_t Interpolate255(uint32_t x, uint32_t a, uint32_t y, uint32_t b) {
  uint32_t t = (x & 0xFF00FFu) * a + (y & 0xFF00FFu) * b;
  t = ((t + ((t >> 8) & 0xFF00FFu) + 0x800080u) >> 8) & 0xFF00FFu;
  x = ((x >> 8) & 0xFF00FFu) * a + ((y >> 8) & 0xFF00FFu) * b;
  x = (x + ((x >> 8) & 0xFF00FFu) + 0x800080u) & 0xFF00FF00u;
  return x | t;
}

// Coverage a of opaque colour c over pixel d, in one of the two ways the
// painter's blending rounds: 1 scales source and destination apart and adds
// them, 2 scales their sum once.
template <int How>
inline void LayRow(QRgb* d, const uchar* a, int n, QRgb c) {
  for (int x = 0; x < n; ++x) {
    const uint32_t v = a[x];
    if (v == 0) continue;
    if (v == 255)
      d[x] = c;
    else if (How == 1)
      d[x] = ByteMul(c, v) + ByteMul(d[x], 255 - v);
    else
      d[x] = Interpolate255(c, v, d[x], 255 - v);
  }
}

}  // namespace

bool TValueLabel::Prepare(const QRect& place, const QString& text, const TGlyphTable& t,
                          TStamped& out) {
  std::array<quint32, 64> glyphs{};
  std::array<qint64, 64> x64{};
  qint64 y64 = 0;
  if (t.Blend == 0 || !Place(place, text, t, glyphs, x64, y64, out.N)) return false;
  auto floor64 = [](qint64 v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); };
  const qint64 iy = floor64(y64);
  const int fy = static_cast<int>(y64 - iy * 64);
  std::vector<std::unique_ptr<TStamp>>& row = t.Stamps[static_cast<size_t>(fy)];
  if (row.empty()) row.resize(static_cast<size_t>(Alphabet().size()) * 64);
  for (int k = 0; k < out.N; ++k) {
    const size_t u = static_cast<size_t>(k);
    const qint64 ix = floor64(x64[u]);
    const int fx = static_cast<int>(x64[u] - ix * 64);
    std::unique_ptr<TStamp>& one = row[static_cast<size_t>(AlphabetIndex(text[k]) * 64 + fx)];
    if (!one) one = std::make_unique<TStamp>(MakeStamp(t.Raw, glyphs[u], fx, fy));
    if (!one->Gray) return false;
    out.Stamp[u] = one.get();
    out.At[u] = QPoint(static_cast<int>(ix), static_cast<int>(iy));
  }
  return true;
}

void TValueLabel::Lay(QImage& img, const QRect& clip, const TStamped& st, int blend, QRgb rgb) {
  const QRect area = clip & img.rect();
  const QRgb c = rgb | 0xFF000000u;
  const int bpl = static_cast<int>(img.bytesPerLine());
  uchar* bits = img.bits();
  for (int k = 0; k < st.N; ++k) {
    const TStamp& s = *st.Stamp[static_cast<size_t>(k)];
    const QPoint o = st.At[static_cast<size_t>(k)] + QPoint(s.X, s.Y);
    const QRect r = QRect(o, QSize(s.W, s.H)) & area;
    for (int y = r.top(); y <= r.bottom(); ++y) {
      QRgb* d = reinterpret_cast<QRgb*>(bits + static_cast<ptrdiff_t>(y) * bpl) + r.left();
      const uchar* a = s.A.data() + static_cast<ptrdiff_t>(y - o.y()) * s.W + (r.left() - o.x());
      if (blend == 1)
        LayRow<1>(d, a, r.width(), c);
      else
        LayRow<2>(d, a, r.width(), c);
    }
  }
}

bool TValueLabel::Stamp(QImage& img, const QRect& place, const QRect& clip, const QString& text,
                        const TGlyphTable& t, QRgb rgb) {
  TStamped st;
  if (!Prepare(place, text, t, st)) return false;
  Lay(img, clip, st, t.Blend, rgb);
  return true;
}

void TValueLabel::paintEvent(QPaintEvent* e) {
  lastGlyphs_ = false;
  const QString s = text();
  if (s.isEmpty() || !Plain()) {
    QLabel::paintEvent(e);
    return;
  }
  QPainter p(this);
  const TGlyphTable& t = Table(p.font());
  if (!t.Usable) {
    p.end();
    QLabel::paintEvent(e);
    return;
  }
  // The pen the style's item text takes: the label's text colour.
  p.setPen(QPen(palette().brush(foregroundRole()), p.pen().widthF()));
  lastGlyphs_ = DrawGlyphs(p, contentsRect(), s, t);
  if (!lastGlyphs_) {
    p.end();
    QLabel::paintEvent(e);
  }
}

void TValueLabel::ShowText(const QString& s) {
  lastDirect_ = lastStamped_ = false;
  if (s == text()) return;
  if (!direct_ || s.isEmpty() || !isVisible() || !updatesEnabled() || autoFillBackground() ||
      graphicsEffect() || !Plain(true)) {
    setText(s);
    return;
  }
  // The text becomes the label's as always; only the repaint it would ask
  // for is left out, and asked for after all if the direct drawing fails.
  setAttribute(Qt::WA_UpdatesDisabled, true);
  setText(s);
  setAttribute(Qt::WA_UpdatesDisabled, false);
  if (ShowDirect(s)) {
    lastDirect_ = lastGlyphs_ = true;
  } else {
    update(contentsRect());
  }
}

bool TValueLabel::ShowDirect(const QString& s) {
  QWidget* top = window();
  if (top == this) return false;
  QWindow* win = nullptr;
  QBackingStore* store = nullptr;
  QImage* img = WindowBufferImage(this, win, store, false);
  if (!img) return false;
  QPaintDevice* dev = img;
  const QImage::Format f = img->format();
  const QImage* under = Underlay ? Underlay() : nullptr;
  const QRect here = geometry();  // in the parent, where the underlay is
  if (!under || under->devicePixelRatio() != 1 || under->depth() != 32 ||
      !under->rect().contains(here))
    return false;
  const QPoint off = mapTo(top, QPoint(0, 0));
  const QRect out(off, size());
  if (!img->rect().contains(out) || visibleRegion() != QRegion(rect())) return false;
  const TGlyphTable& t = Table(font());
  if (!t.Usable) return false;
  const size_t rowBytes = static_cast<size_t>(here.width()) * 4;

  // A plain colour: the glyphs' coverage is laid over the parent's drawing
  // straight in the window's buffer, as the painter would lay it.
  const QBrush& brush = palette().brush(foregroundRole());
  TStamped st;
  if (t.Blend != 0 && brush.style() == Qt::SolidPattern && brush.color().alpha() == 255 &&
      Prepare(contentsRect().translated(off), s, t, st)) {
    store->beginPaint(QRegion(out));
    if (store->paintDevice() != dev || img->format() != f) {
      store->endPaint();
      return false;
    }
    uchar* dst = img->bits();
    for (int y = 0; y < out.height(); ++y)
      std::memcpy(dst + static_cast<ptrdiff_t>(off.y() + y) * img->bytesPerLine() + off.x() * 4,
                  under->constScanLine(here.y() + y) + here.x() * 4, rowBytes);
    Lay(*img, out, st, t.Blend, brush.color().rgb());
    store->endPaint();
    store->flush(QRegion(out), win);
    lastStamped_ = true;
    return true;
  }

  if (scratch_.size() != size() || scratch_.format() != f) {
    scratchPainter_.reset();
    scratch_ = QImage(size(), f);
  }
  // An opaque underlay's pixels are the same bits in either format.
  uchar* sb = scratch_.bits();
  for (int y = 0; y < here.height(); ++y)
    std::memcpy(sb + static_cast<ptrdiff_t>(y) * scratch_.bytesPerLine(),
                under->constScanLine(here.y() + y) + here.x() * 4, rowBytes);
  if (!scratchPainter_) scratchPainter_ = std::make_unique<QPainter>(&scratch_);
  QPainter& p = *scratchPainter_;
  // The pen the label's own painter takes: the text colour, one pixel wide.
  p.setPen(QPen(palette().brush(foregroundRole()), 1));
  if (!DrawGlyphs(p, contentsRect(), s, t)) return false;

  store->beginPaint(QRegion(out));
  // The buffer may be replaced on its way into a paint (a resize).
  if (store->paintDevice() != dev || img->format() != f) {
    store->endPaint();
    return false;
  }
  uchar* dst = img->bits();
  for (int y = 0; y < out.height(); ++y)
    std::memcpy(dst + static_cast<ptrdiff_t>(off.y() + y) * img->bytesPerLine() + off.x() * 4,
                scratch_.constScanLine(y), rowBytes);
  store->endPaint();
  store->flush(QRegion(out), win);
  return true;
}
