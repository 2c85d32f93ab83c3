#pragma once

#include "app/DesktopSeek.h"
#include "app/PlaybackWatch.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace vidora::toolkit {
class QtBinding;
}
namespace vidora::ui {
class TVidora;
}

namespace vidora::app {

// The player as the desktop's media controls and media keys see it, on the
// session bus as org.mpris.MediaPlayer2.vidora. Each command is a click on
// the transport button it names, made as the mouse makes it: the window's
// click handler runs, and a disabled button does nothing.
class MprisService : public QObject {
public:
    MprisService(QDBusConnection bus, toolkit::QtBinding& binding, ui::TVidora& window,
                 PlaybackWatch& watch);
    ~MprisService() override;

    bool Registered() const { return !service_.isEmpty(); }

    // What the interfaces answer.
    ui::TVidora& Window() const { return window_; }
    toolkit::QtBinding& Binding() const { return binding_; }
    PlaybackWatch& Watch() const { return watch_; }
    QString PlaybackStatus() const;
    QVariantMap Metadata() const;
    // The device's mode as it is now, not as last seen.
    media::MediaMode ModeNow();
    void Press(int button);
    DesktopSeek& Seeking() const { return *seek_; }

private:
    void Changed(const PlaybackState& now);
    // PropertiesChanged of the player's interface.
    void Announce(const QVariantMap& changed);

    QDBusConnection bus_;
    toolkit::QtBinding& binding_;
    ui::TVidora& window_;
    PlaybackWatch& watch_;
    QString service_;
    PlaybackState last_;
    bool announced_ = false;
    std::unique_ptr<DesktopSeek> seek_;
};

// org.mpris.MediaPlayer2
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

public:
    MprisRootAdaptor(QObject* parent, MprisService& service);

    bool CanQuit() const { return true; }
    bool CanRaise() const { return true; }
    bool HasTrackList() const { return false; }
    QString Identity() const;
    QString DesktopEntry() const;
    QStringList SupportedUriSchemes() const;
    QStringList SupportedMimeTypes() const;

public Q_SLOTS:
    void Raise();
    void Quit();

private:
    MprisService& service_;
};

// org.mpris.MediaPlayer2.Player
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(double Rate READ Rate WRITE SetRate)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(double MinimumRate READ Rate)
    Q_PROPERTY(double MaximumRate READ Rate)
    Q_PROPERTY(bool CanGoNext READ CanGoNext)
    Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
    Q_PROPERTY(bool CanPlay READ CanPlay)
    Q_PROPERTY(bool CanPause READ CanPause)
    Q_PROPERTY(bool CanSeek READ CanSeek)
    Q_PROPERTY(bool CanControl READ CanControl)

public:
    MprisPlayerAdaptor(QObject* parent, MprisService& service);

    QString PlaybackStatus() const { return service_.PlaybackStatus(); }
    double Rate() const { return 1.0; }
    void SetRate(double) {}
    QVariantMap Metadata() const { return service_.Metadata(); }
    double Volume() const;
    void SetVolume(double volume);
    qlonglong Position() const;
    bool CanGoNext() const { return service_.Watch().State().canNext; }
    bool CanGoPrevious() const { return service_.Watch().State().canPrevious; }
    bool CanPlay() const { return service_.Watch().State().canPlay; }
    bool CanPause() const { return service_.Watch().State().canPause; }
    bool CanSeek() const { return service_.Seeking().CanSeek(); }
    bool CanControl() const { return true; }

public Q_SLOTS:
    void Next();
    void Previous();
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    void Seek(qlonglong offset);
    void SetPosition(const QDBusObjectPath& track, qlonglong position);
    void OpenUri(const QString& uri);

Q_SIGNALS:
    void Seeked(qlonglong position);

private:
    MprisService& service_;
};

} // namespace vidora::app
