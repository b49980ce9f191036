// VanteloVideo: plays playlists of media clips to video outputs.
#include "app/SingleInstance.h"
#include "app/VanteloVideoApplication.h"
#include "app/VanteloVideoStartUp.h"

#include <QApplication>

#include <cstdio>

// Installs the support wizard's factory. Defined in the support layer, which
// only the program links (the application library sits below it), so it is
// declared here rather than included.
void installContactSupportWizard();

int main(int argc, char **argv)
{
    VanteloVideoStartUp::prepareApplication(QStringLiteral(VANTELO_VIDEO_VERSION));
    VanteloVideoApplication app(argc, argv);

    // One copy per session: a later start hands its files to the running one.
    const QList<QUrl> files = VanteloVideoStartUp::launchFiles(QApplication::arguments());
    QString handOverError;
    switch (SingleInstance::claim(files, &handOverError)) {
    case SingleInstance::Claim::First:
        break;
    case SingleInstance::Claim::HandedOver:
        return 0;
    case SingleInstance::Claim::Failed:
        std::fprintf(stderr, "%s\n", qPrintable(handOverError));
        return 1;
    }

    VanteloVideoStartUp startUp(app, files);
    // "Contact Support" opens the wizard the application makes at launch.
    installContactSupportWizard();
    return app.exec();
}
