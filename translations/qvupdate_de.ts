<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>TDesktopNotification</name>
    <message>
        <source>A newer build of Quorvane Tools is available</source>
        <translation>Ein neuerer Build von Quorvane Tools ist verfügbar</translation>
    </message>
    <message>
        <source>Build %1 can be installed (installed now: %2).</source>
        <translation>Build %1 kann installiert werden (jetzt installiert: %2).</translation>
    </message>
    <message>
        <source>no desktop session bus: %1</source>
        <translation>kein Sitzungsbus des Desktops: %1</translation>
    </message>
    <message>
        <source>Update now</source>
        <translation>Jetzt aktualisieren</translation>
    </message>
    <message>
        <source>the desktop's notification service cannot be reached: %1</source>
        <translation>der Benachrichtigungsdienst des Desktops ist nicht erreichbar: %1</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>Check</source>
        <translation>Prüfen</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Download Folders &amp;&amp; Settings</source>
        <translation>Download-Ordner &amp;&amp; Einstellungen</translation>
    </message>
    <message>
        <source>program</source>
        <translation>Programm</translation>
    </message>
    <message>
        <source>settings and data</source>
        <translation>Einstellungen und Daten</translation>
    </message>
    <message>
        <source>Facebook Group</source>
        <translation>Facebook-Gruppe</translation>
    </message>
    <message>
        <source>Checks for a newer build of Quorvane Tools and installs it</source>
        <translation>Sucht nach einem neueren Build von Quorvane Tools und installiert ihn</translation>
    </message>
    <message>
        <source>Checks the server for a newer build and installs it</source>
        <translation>Fragt den Server nach einem neueren Build und installiert ihn</translation>
    </message>
    <message>
        <source>Stops the running download</source>
        <translation>Hält den laufenden Download an</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Fortschritt</translation>
    </message>
    <message>
        <source>How far the current download or extraction is</source>
        <translation>Wie weit der laufende Download oder das Entpacken ist</translation>
    </message>
    <message>
        <source>Downloaded files</source>
        <translation>Heruntergeladene Dateien</translation>
    </message>
    <message>
        <source>One line for each file downloaded in this run</source>
        <translation>Eine Zeile für jede in diesem Lauf heruntergeladene Datei</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>What the updater is doing, and the outcome of the update</source>
        <translation>Was das Update-Programm gerade tut, und das Ergebnis der Aktualisierung</translation>
    </message>
    <message>
        <source>Status text</source>
        <translation>Statustext</translation>
    </message>
    <message>
        <source>What the updater is doing, and the outcome</source>
        <translation>Was das Update-Programm gerade tut, und das Ergebnis</translation>
    </message>
    <message>
        <source>Transfer</source>
        <translation>Übertragung</translation>
    </message>
    <message>
        <source>Size, speed and time left of the current transfer</source>
        <translation>Größe, Geschwindigkeit und Restzeit der laufenden Übertragung</translation>
    </message>
    <message>
        <source>Download Folders &amp; Settings</source>
        <translation>Download-Ordner &amp; Einstellungen</translation>
    </message>
    <message>
        <source>The folders that the update installs into</source>
        <translation>Die Ordner, in die die Aktualisierung installiert</translation>
    </message>
    <message>
        <source>Label of the program folder</source>
        <translation>Beschriftung des Programmordners</translation>
    </message>
    <message>
        <source>Program folder</source>
        <translation>Programmordner</translation>
    </message>
    <message>
        <source>The folder of the suite's programs; the update installs program files here</source>
        <translation>Der Ordner der Programme der Suite; die Aktualisierung installiert Programmdateien hier</translation>
    </message>
    <message>
        <source>Choose the program folder</source>
        <translation>Programmordner wählen</translation>
    </message>
    <message>
        <source>Opens a folder dialog to choose the program folder</source>
        <translation>Öffnet einen Ordnerdialog zur Wahl des Programmordners</translation>
    </message>
    <message>
        <source>Label of the settings-and-data folder</source>
        <translation>Beschriftung des Ordners für Einstellungen und Daten</translation>
    </message>
    <message>
        <source>Settings and data folder</source>
        <translation>Ordner für Einstellungen und Daten</translation>
    </message>
    <message>
        <source>The folder of the suite's settings and data; the update installs data files here</source>
        <translation>Der Ordner der Einstellungen und Daten der Suite; die Aktualisierung installiert Datendateien hier</translation>
    </message>
    <message>
        <source>Choose the settings and data folder</source>
        <translation>Ordner für Einstellungen und Daten wählen</translation>
    </message>
    <message>
        <source>Opens a folder dialog to choose the settings-and-data folder</source>
        <translation>Öffnet einen Ordnerdialog zur Wahl des Ordners für Einstellungen und Daten</translation>
    </message>
    <message>
        <source>Quorvane Tools</source>
        <translation>Quorvane Tools</translation>
    </message>
    <message>
        <source>The program's picture</source>
        <translation>Das Bild des Programms</translation>
    </message>
    <message>
        <source>Opens the suite's Facebook group in the web browser</source>
        <translation>Öffnet die Facebook-Gruppe der Suite im Webbrowser</translation>
    </message>
    <message>
        <source>You may need to install from </source>
        <translation>Eventuell müssen Sie neu installieren von </translation>
    </message>
    <message>
        <source>failed to connect</source>
        <translation>Verbindung fehlgeschlagen</translation>
    </message>
    <message>
        <source>Connected OK. no update needed</source>
        <translation>Verbunden. Keine Aktualisierung nötig</translation>
    </message>
    <message>
        <source>unzipping</source>
        <translation>wird entpackt</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>problem extracting the download</source>
        <translation>Problem beim Entpacken des Downloads</translation>
    </message>
    <message>
        <source>download problem</source>
        <translation>Problem beim Herunterladen</translation>
    </message>
    <message>
        <source>the update was stopped</source>
        <translation>die Aktualisierung wurde angehalten</translation>
    </message>
    <message>
        <source>No problems. %1 files updated today</source>
        <translation>Keine Probleme. %1 Dateien heute aktualisiert</translation>
    </message>
    <message>
        <source>%1 updating %2 to %3 of %4</source>
        <translation>%1: Aktualisierung von %2 auf %3 vom %4</translation>
    </message>
    <message>
        <source>new version: %1 (now: %2)</source>
        <translation>neue Version: %1 (jetzt: %2)</translation>
    </message>
    <message>
        <source>, unsigned</source>
        <translation>, unsigniert</translation>
    </message>
    <message>
        <source>%1 holds no file to install</source>
        <translation>%1 enthält keine zu installierende Datei</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>%1 (code %2) (error %3)</source>
        <translation>%1 (Code %2) (Fehler %3)</translation>
    </message>
</context>
<context>
    <name>TTransferProgress</name>
    <message>
        <source>GB</source>
        <translation>GB</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>MB</translation>
    </message>
    <message>
        <source>KB</source>
        <translation>KB</translation>
    </message>
    <message>
        <source>B</source>
        <translation>B</translation>
    </message>
    <message>
        <source>MB/s</source>
        <translation>MB/s</translation>
    </message>
    <message>
        <source>KB/s</source>
        <translation>KB/s</translation>
    </message>
    <message>
        <source>B/s</source>
        <translation>B/s</translation>
    </message>
    <message>
        <source>%1 of %2 %3</source>
        <extracomment>"1.2 of 3.0 MB": bytes done, the total, the unit</extracomment>
        <translation>%1 von %2 %3</translation>
    </message>
    <message>
        <source>%1 s left</source>
        <translation>noch %1 s</translation>
    </message>
    <message>
        <source>%1 min %2 s left</source>
        <translation>noch %1 min %2 s</translation>
    </message>
    <message>
        <source>%1 h %2 min left</source>
        <translation>noch %1 h %2 min</translation>
    </message>
    <message>
        <source>unknown size</source>
        <translation>Größe unbekannt</translation>
    </message>
    <message>
        <source>%1 — %2</source>
        <extracomment>the progress line: the item's name, then its figures</extracomment>
        <translation>%1 — %2</translation>
    </message>
    <message>
        <source>, </source>
        <translation>, </translation>
    </message>
</context>
</TS>