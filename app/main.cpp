// VanteloVideo: plays playlists of media clips to video outputs.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication::setOrganizationName(QStringLiteral("Kelvra"));
    QApplication::setOrganizationDomain(QStringLiteral("kelvramedia.com"));
    QApplication::setApplicationName(QStringLiteral("VanteloVideo"));
    QApplication app(argc, argv);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("VanteloVideo"));
    window.resize(960, 600);
    window.show();
    return app.exec();
}
