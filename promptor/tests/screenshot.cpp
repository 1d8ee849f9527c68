// Saves the whole X screen as a PNG: promptor_screenshot FILE
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstring>

// Grabs the primary screen and reports through the exit status: 0 when saved, 1 when saving fails,
// 2 without a file argument or a screen.
int main(int argc, char** argv) {
    // Handled before QGuiApplication is built, because that constructor aborts the process when no
    // display can be opened.
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: promptor_screenshot FILE\nSaves the whole screen of the X display (DISPLAY) as a PNG.\n");
        return 0;
    }
    QGuiApplication app(argc, argv);
    if (argc < 2 || !app.primaryScreen()) return 2;
    return app.primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
