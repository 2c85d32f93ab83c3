#include "app/MprisService.h"

#include "toolkit/qt/QtBinding.h"
#include "ui/Unit1.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QUrl>
#include <QWidget>

#include <unistd.h>

#include <cmath>

namespace vidora::app {

namespace {

const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kServiceName = QStringLiteral("org.mpris.MediaPlayer2.vidora");

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

const QString kTrackId = QStringLiteral("/org/vidora/Vidora/Track");

} // namespace

MprisService::MprisService(QDBusConnection bus, toolkit::QtBinding& binding, ui::TVidora& window,
                           PlaybackWatch& watch)
    : bus_(std::move(bus)), binding_(binding), window_(window), watch_(watch),
      seek_(std::make_unique<DesktopSeek>(window, watch)) {
    new MprisRootAdaptor(this, *this);
    new MprisPlayerAdaptor(this, *this);
    if (!bus_.registerObject(kPath, this, QDBusConnection::ExportAdaptors))
        return;
    // A second running player takes a name of its own, as the convention for
    // several instances has it.
    QString name = kServiceName;
    if (!bus_.registerService(name)) {
        name = kServiceName + QStringLiteral(".instance%1").arg(::getpid());
        if (!bus_.registerService(name)) {
            bus_.unregisterObject(kPath);
            return;
        }
    }
    service_ = name;
    last_ = watch_.State();
    watch_.Subscribe([this](const PlaybackState& now) { Changed(now); });
    seek_->OnSeeked = [this](int32_t positionMs) {
        QDBusMessage signal =
            QDBusMessage::createSignal(kPath, kPlayerInterface, QStringLiteral("Seeked"));
        signal << qlonglong{positionMs} * 1000;
        bus_.send(signal);
    };
    window_.Volume.OnChange = [this](const media::Volume& v) {
        Announce({{QStringLiteral("Volume"), v.Fraction()}});
    };
}

MprisService::~MprisService() {
    if (service_.isEmpty())
        return;
    window_.Volume.OnChange = nullptr;
    seek_.reset();
    bus_.unregisterService(service_);
    bus_.unregisterObject(kPath);
}

QString MprisService::PlaybackStatus() const {
    switch (watch_.State().mode) {
    case media::MediaMode::Playing:
        return QStringLiteral("Playing");
    case media::MediaMode::Paused:
        return QStringLiteral("Paused");
    default:
        return QStringLiteral("Stopped");
    }
}

QVariantMap MprisService::Metadata() const {
    const PlaybackState& s = watch_.State();
    QVariantMap m;
    if (!s.open || s.file.empty()) {
        m.insert(QStringLiteral("mpris:trackid"),
                 QVariant::fromValue(
                     QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"))));
        return m;
    }
    const QString file = Text(s.file);
    m.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(kTrackId)));
    m.insert(QStringLiteral("mpris:length"), QVariant::fromValue(qlonglong{s.lengthMs} * 1000));
    m.insert(QStringLiteral("xesam:title"), file.mid(file.lastIndexOf(QLatin1Char('/')) + 1));
    m.insert(QStringLiteral("xesam:url"), QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded));
    return m;
}

media::MediaMode MprisService::ModeNow() {
    watch_.Check();
    return watch_.State().mode;
}

void MprisService::Press(int button) {
    window_.MediaPlayer.PressButton(static_cast<media::MPBtnType>(button));
    // What the click changed is told at once, not at the next look.
    watch_.Check();
}

void MprisService::Changed(const PlaybackState& now) {
    QVariantMap changed;
    const PlaybackState before = last_;
    last_ = now;
    if (before.mode != now.mode || before.open != now.open)
        changed.insert(QStringLiteral("PlaybackStatus"), PlaybackStatus());
    if (before.open != now.open || before.file != now.file || before.lengthMs != now.lengthMs)
        changed.insert(QStringLiteral("Metadata"), Metadata());
    if (before.open != now.open)
        changed.insert(QStringLiteral("CanSeek"), now.open);
    if (before.canPlay != now.canPlay)
        changed.insert(QStringLiteral("CanPlay"), now.canPlay);
    if (before.canPause != now.canPause)
        changed.insert(QStringLiteral("CanPause"), now.canPause);
    if (before.canNext != now.canNext)
        changed.insert(QStringLiteral("CanGoNext"), now.canNext);
    if (before.canPrevious != now.canPrevious)
        changed.insert(QStringLiteral("CanGoPrevious"), now.canPrevious);
    if (!changed.isEmpty())
        Announce(changed);
}

void MprisService::Announce(const QVariantMap& changed) {
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << kPlayerInterface << changed << QStringList();
    bus_.send(signal);
}

// --- org.mpris.MediaPlayer2 --------------------------------------------------

MprisRootAdaptor::MprisRootAdaptor(QObject* parent, MprisService& service)
    : QDBusAbstractAdaptor(parent), service_(service) {}

QString MprisRootAdaptor::Identity() const {
    return QStringLiteral("Vidora");
}

QString MprisRootAdaptor::DesktopEntry() const {
    return QStringLiteral("org.vidora.Vidora");
}

QStringList MprisRootAdaptor::SupportedUriSchemes() const {
    return {QStringLiteral("file")};
}

QStringList MprisRootAdaptor::SupportedMimeTypes() const {
    // The desktop entry's own list, as the build found the demuxers for it.
    return QString::fromLatin1(VIDORA_MIME_TYPES).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

void MprisRootAdaptor::Raise() {
    if (QWidget* w = service_.Binding().WidgetOf(service_.Window())) {
        w->show();
        w->raise();
        w->activateWindow();
    }
}

void MprisRootAdaptor::Quit() {
    // As the menu's "Exit", which a box that is open blocks as well.
    service_.Window().Exit->UserClick();
}

// --- org.mpris.MediaPlayer2.Player -------------------------------------------

MprisPlayerAdaptor::MprisPlayerAdaptor(QObject* parent, MprisService& service)
    : QDBusAbstractAdaptor(parent), service_(service) {}

qlonglong MprisPlayerAdaptor::Position() const {
    return qlonglong{service_.Watch().PositionMs()} * 1000;
}

void MprisPlayerAdaptor::Next() {
    service_.Press(media::btNext);
}

void MprisPlayerAdaptor::Previous() {
    service_.Press(media::btPrev);
}

void MprisPlayerAdaptor::Pause() {
    // The Pause button resumes when pressed while paused; a pause asked for
    // then must leave the playback paused.
    if (service_.ModeNow() == media::MediaMode::Playing)
        service_.Press(media::btPause);
}

void MprisPlayerAdaptor::PlayPause() {
    service_.Press(service_.ModeNow() == media::MediaMode::Playing ? media::btPause
                                                                   : media::btPlay);
}

void MprisPlayerAdaptor::Stop() {
    service_.Press(media::btStop);
}

void MprisPlayerAdaptor::Play() {
    // Play goes on from where the playback stands, a pause included.
    if (service_.ModeNow() != media::MediaMode::Playing)
        service_.Press(media::btPlay);
}

double MprisPlayerAdaptor::Volume() const {
    return service_.Window().Volume.Level().Fraction();
}

void MprisPlayerAdaptor::SetVolume(double volume) {
    service_.Window().Volume.SetFraction(volume);
}

// The bar counts in milliseconds; the desktop in microseconds.
void MprisPlayerAdaptor::Seek(qlonglong offset) {
    service_.Seeking().SeekBy(std::llround(static_cast<double>(offset) / 1000.0));
}

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& track, qlonglong position) {
    // A request for a track that is no longer the one playing is stale.
    if (track.path() != kTrackId || !service_.Watch().State().open)
        return;
    service_.Seeking().SeekTo(std::llround(static_cast<double>(position) / 1000.0));
}

void MprisPlayerAdaptor::OpenUri(const QString&) {}

} // namespace vidora::app
