// The whole chain without a window: lumeno-host runs the real plug-in, which starts the real
// editor over the segments, which runs the real engine on a photograph.
#include <gtest/gtest.h>

#include <QColorSpace>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "editor_fixtures.h"

namespace {
// Averages over all pixels, so the image must not be empty; the caller checks the result for null
// first.
double meanGrey(const QImage& image) {
  double sum = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
  }
  return sum / (image.width() * image.height());
}
}  // namespace

TEST(EndToEndTest, RecordedParametersThroughHostPluginEditorAndEngine) {
  const QImage source = photo("chelsea.png").copy(50, 40, 240, 180);
  // One pass with 8 bits per channel and one with 16. Each has its own temporary directory, so an
  // output left by the first pass cannot satisfy the second.
  for (QImage::Format format : {QImage::Format_RGB888, QImage::Format_RGBX64}) {
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("in.png"));
    const QString output = dir.filePath(QStringLiteral("out.png"));
    const QString action = dir.filePath(QStringLiteral("action.txt"));
    ASSERT_TRUE(source.convertToFormat(format).save(input));
    {
      // The inner scope closes the file, which writes it out before the host is started.
      QFile f(action);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("klb_ float 1.5\nkhue float 0.02\n");
    }
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With no display and no platform set, the chain has to manage without a window system.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    host.setProcessEnvironment(env);
    host.start(QStringLiteral(LUMENO_BUILD_DIR "/bin/lumeno-host"),
               {QStringLiteral("--no-dialog"), QStringLiteral("--action"), action, input, output});
    // Also returns false if the host could not be started.
    ASSERT_TRUE(host.waitForFinished(120000));
    EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
    const QImage result(output);
    ASSERT_FALSE(result.isNull());
    EXPECT_EQ(result.size(), source.size());
    // The output keeps the input's depth: 64 bits per pixel if, and only if, the input had 16 bits
    // per channel.
    EXPECT_EQ(result.depth() == 64, format == QImage::Format_RGBX64);
    EXPECT_GT(meanGrey(result), meanGrey(source) + 10) << "format " << format;
    // Reads the same action file back: both settings must be in it after the run.
    QFile f(action);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray recorded = f.readAll();
    EXPECT_TRUE(recorded.contains("klb_ float 1.5")) << recorded.toStdString();
    EXPECT_TRUE(recorded.contains("khue float 0.02")) << recorded.toStdString();
  }
}
