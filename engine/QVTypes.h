// Shared types of the update engine: enumerations with their fixed ordinals, the event types,
// and tfvi. Events are callables carrying the engine as Sender; an empty callable is "not
// assigned" and is skipped. A reference parameter is a "var" parameter: it starts at its
// "go on" value and the engine reads it back after the call.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

using TObject = QObject;

enum TQVUpdateAuthentication : uint8_t { waAlways = 0, waAuto = 1, waNever = 2 };
enum TQVUpdateConnect : uint8_t {
  wucNoConnect = 0,
  wucConnectPrompt = 1,
  wucConnectSilent = 2,
  wucConnectPromptHangup = 3,
  wucConnectSilentHangup = 4,
  wucNone = 5
};
enum TQVUpdateUpdate : uint8_t { wuuPromptOnce = 0, wuuPromptAll = 1, wuuSilent = 2 };
enum TQVUpdateType : uint8_t { ftpUpdate = 0, httpUpdate = 1, fileUpdate = 2 };
enum TQVUpdateVersionCheck : uint8_t { vcUpdateOnly = 0, vcAlways = 1 };
enum TQVUpdateCertCheck : uint8_t { ccEnable = 0, ccDisable = 1 };
enum TLastURLReg : uint8_t { lurLOCALUSER = 0, lurLOCALMACHINE = 1 };

using TQVUpdateEvent = std::function<void(TObject* Sender)>;
using TQVUpdateThreadDone = std::function<void(TObject* Sender)>;
using TNotifyEvent = std::function<void(TObject* Sender)>;
using TQVUpdateFileProgress =
    std::function<void(TObject* Sender, const QString& FileName, int Pos, int Size)>;
using TQVUpdateProgress = std::function<void(TObject* Sender, const QString& Action)>;
using TQVUpdateProgressCancel = std::function<void(TObject* Sender, bool& Cancel)>;
using TQVUpdateFileDownloaded = std::function<void(TObject* Sender, const QString& FileName)>;
using TQVUpdateBeforePost = std::function<void(TObject* Sender, bool& AllowPost)>;
using TQVUpdateProcessPostResult = std::function<void(TObject* Sender, bool& AllowPostResult)>;
using TQVUpdateStatus =
    std::function<void(TObject* Sender, const QString& StatusStr, int StatusCode, int ErrCode)>;
using TQVUpdateRestart = std::function<void(TObject* Sender, bool& Allow)>;
using TQVUpdateCustomValidate =
    std::function<void(TObject* Sender, const QString& Msg, const QString& Param, bool& Allow)>;
using TQVUpdateCustomProcess =
    std::function<void(TObject* Sender, const QString& Msg, const QString& Param)>;
using TQVUpdateSetParams = std::function<void(TObject* Sender, QString& AppParams)>;
using TQVUpdateFileVersionCheck = std::function<void(TObject* Sender, const QString& NewVersion,
                                                     const QString& LocalVersion, bool& IsNew)>;
using TQVUpdateConvertPrefix = std::function<void(TObject* Sender, QString& Path)>;
using TQVUpdateFileNameFromURL =
    std::function<void(TObject* Sender, const QString& URL, QString& FName)>;
using TQVUpdateBeforeDownload =
    std::function<void(TObject* Sender, int FileIdx, const QString& FileDescription, QString& URL)>;
// The handler may edit the list of texts; emptying a text deselects its entry.
using TQVUpdateFileList = std::function<void(TObject* Sender, QStringList& List)>;
using TQVUpdateTextDownloaded =
    std::function<void(TObject* Sender, const QStringList& Text, int& Res)>;

// A file version as two signed 32-bit words: versionms holds major (high 16 bits) and minor
// (low 16 bits), versionls release and build. (-1, -1) means no version is known.
struct tfvi {
  int32_t versionms = -1;
  int32_t versionls = -1;
  bool known() const { return !(versionms == -1 && versionls == -1); }
  friend bool operator==(const tfvi&, const tfvi&) = default;
};
