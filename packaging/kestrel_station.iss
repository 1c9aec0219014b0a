; Windows installer of the client (Inno Setup 6), built on Windows with
;   iscc /DAppVersion=0.10.49 /DBuildDir=..\build packaging\kestrel_station.iss
; The update hand-off runs it with /VERYSILENT /SUPPRESSMSGBOXES /NORESTART
; /CLOSEAPPLICATIONS: no window, no message boxes, no reboot, and the running
; client's files released before they are replaced. The installer's exit code
; tells the hand-off whether to start the client again (0 only on success).

#ifndef AppVersion
  #define AppVersion "0.10.49"
#endif
#ifndef BuildDir
  #define BuildDir "..\build"
#endif

[Setup]
AppId={{6F2B7C1E-4D0A-4B8E-9C61-3A9E5D2F7B10}
AppName=红隼资源站
AppVerName=红隼资源站 {#AppVersion}
AppVersion={#AppVersion}
AppPublisher=Kestrel Station
DefaultDirName={localappdata}\Programs\KestrelStation
DefaultGroupName=红隼资源站
DisableProgramGroupPage=yes
DisableDirPage=auto
; Per-user install: the client can update itself without elevation.
PrivilegesRequired=lowest
ArchitecturesAllowed=x64
ArchitecturesInstallIn64BitMode=x64
OutputBaseFilename=kestrel-{#AppVersion}
Compression=lzma2
SolidCompression=yes
; Honour /CLOSEAPPLICATIONS: files held by the running client are released first.
CloseApplications=yes
RestartApplications=no
; /NORESTART is honoured as well; nothing here asks for a reboot.
RestartIfNeededByRun=no
UninstallDisplayIcon={app}\kestrel_station.exe
SetupIconFile=..\runner\win32\kestrel_station.ico
WizardStyle=modern

[Languages]
Name: "chs"; MessagesFile: "compiler:Languages\ChineseSimplified.isl"
Name: "en"; MessagesFile: "compiler:Default.isl"

[Files]
; The runner and the app library in data\ beside it, where the runner loads it.
Source: "{#BuildDir}\kestrel_station.exe"; DestDir: "{app}"; Flags: ignoreversion
; (the app library keeps the name app.so on every OS; the runner loads it by that name)
Source: "{#BuildDir}\data\app.so"; DestDir: "{app}\data"; Flags: ignoreversion
Source: "{#BuildDir}\data\kestrel_core.dll"; DestDir: "{app}\data"; Flags: ignoreversion
; Qt and QCoro libraries gathered by windeployqt into <build>\windeploy; libsodium
; (the release signature check) and simdjson (the catalogue reader) are copied
; there beside them.
Source: "{#BuildDir}\windeploy\*"; DestDir: "{app}"; Flags: ignoreversion recursesubdirs createallsubdirs skipifsourcedoesntexist
; data\client_config.json is the user's and is never installed or replaced.

[Icons]
Name: "{group}\红隼资源站"; Filename: "{app}\kestrel_station.exe"
Name: "{userdesktop}\红隼资源站"; Filename: "{app}\kestrel_station.exe"; Tasks: desktopicon

[Tasks]
Name: "desktopicon"; Description: "{cm:CreateDesktopIcon}"; GroupDescription: "{cm:AdditionalIcons}"

[Run]
; Interactive installs offer to start the client; silent ones (the update
; hand-off) leave that to the hand-off script, which checks the exit code.
Filename: "{app}\kestrel_station.exe"; Description: "{cm:LaunchProgram,红隼资源站}"; Flags: nowait postinstall skipifsilent
