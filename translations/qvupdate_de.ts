<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>QVDeltas</name>
    <message>
        <source>%1: %2 of changes instead of %3</source>
        <translation>%1: %2 Änderungen statt %3</translation>
    </message>
</context>
<context>
    <name>QVFailure</name>
    <message>
        <source>stopped by the user</source>
        <translation>vom Benutzer abgebrochen</translation>
    </message>
    <message>
        <source>the server address %1 cannot be used: check the address in the settings</source>
        <translation>die Serveradresse %1 ist nicht verwendbar: prüfen Sie die Adresse in den Einstellungen</translation>
    </message>
    <message>
        <source>the server name %1 was not found: check the server address and that this computer is connected to the network</source>
        <translation>der Servername %1 wurde nicht gefunden: prüfen Sie die Serveradresse und ob dieser Computer mit dem Netzwerk verbunden ist</translation>
    </message>
    <message>
        <source>there is no network connection: connect this computer to the network and try again</source>
        <translation>es besteht keine Netzwerkverbindung: verbinden Sie diesen Computer mit dem Netzwerk und versuchen Sie es erneut</translation>
    </message>
    <message>
        <source>the proxy server %1 cannot be reached: check the proxy settings or ask the network&apos;s administrator</source>
        <translation>der Proxy-Server %1 ist nicht erreichbar: prüfen Sie die Proxy-Einstellungen oder fragen Sie den Administrator des Netzwerks</translation>
    </message>
    <message>
        <source>the server %1 is busy: try again after %2</source>
        <translation>der Server %1 ist ausgelastet: versuchen Sie es nach %2 erneut</translation>
    </message>
    <message>
        <source>the server sent more for %1 than the %2 it may have: it was refused and nothing of it was kept; tell the publisher</source>
        <translation>der Server hat für %1 mehr als die erlaubten %2 gesendet: die Datei wurde abgelehnt und nichts davon behalten; informieren Sie den Herausgeber</translation>
    </message>
    <message>
        <source>the server %1 refused the connection: it may be down or the port may be wrong; try again later</source>
        <translation>der Server %1 hat die Verbindung abgelehnt: er ist vielleicht nicht in Betrieb oder der Port ist falsch; versuchen Sie es später erneut</translation>
    </message>
    <message>
        <source>the server %1 did not answer in time: check the network connection and try again later</source>
        <translation>der Server %1 hat nicht rechtzeitig geantwortet: prüfen Sie die Netzwerkverbindung und versuchen Sie es später erneut</translation>
    </message>
    <message>
        <source>the connection to %1 broke off before the download was complete: try again</source>
        <translation>die Verbindung zu %1 brach ab, bevor der Download vollständig war: versuchen Sie es erneut</translation>
    </message>
    <message>
        <source>a secure connection to %1 could not be set up: try again later or tell the server&apos;s administrator</source>
        <translation>eine sichere Verbindung zu %1 konnte nicht aufgebaut werden: versuchen Sie es später erneut oder wenden Sie sich an den Administrator des Servers</translation>
    </message>
    <message>
        <source>the certificate of %1 is not trusted: the connection may not be safe; tell the server&apos;s administrator</source>
        <translation>dem Zertifikat von %1 wird nicht vertraut: die Verbindung ist womöglich nicht sicher; wenden Sie sich an den Administrator des Servers</translation>
    </message>
    <message>
        <source>the certificate of %1 has expired or is not valid yet: check this computer&apos;s date and time, or tell the server&apos;s administrator</source>
        <translation>das Zertifikat von %1 ist abgelaufen oder noch nicht gültig: prüfen Sie Datum und Uhrzeit dieses Computers oder wenden Sie sich an den Administrator des Servers</translation>
    </message>
    <message>
        <source>the certificate of %1 was made for another server: check the server address</source>
        <translation>das Zertifikat von %1 wurde für einen anderen Server ausgestellt: prüfen Sie die Serveradresse</translation>
    </message>
    <message>
        <source>the proxy server needs an account name and password: set the proxy account in the settings</source>
        <translation>der Proxyserver verlangt einen Kontonamen und ein Passwort: tragen Sie das Proxykonto in den Einstellungen ein</translation>
    </message>
    <message>
        <source>the server refused the account name or password</source>
        <translation>der Server hat den Kontonamen oder das Passwort abgelehnt</translation>
    </message>
    <message>
        <source>the release is missing on the server (%1 was not found): try again later or tell the publisher</source>
        <translation>die Veröffentlichung fehlt auf dem Server (%1 wurde nicht gefunden): versuchen Sie es später erneut oder wenden Sie sich an den Herausgeber</translation>
    </message>
    <message>
        <source>the server had a fault (status %1): try again later</source>
        <translation>der Server hatte einen Fehler (Status %1): versuchen Sie es später erneut</translation>
    </message>
    <message>
        <source>the server did not deliver the file (status %1)</source>
        <translation>der Server hat die Datei nicht geliefert (Status %1)</translation>
    </message>
    <message>
        <source>there is not enough free space in %1: %2 MB more are needed; free some space and try again</source>
        <translation>in %1 ist nicht genug Platz frei: es werden %2 MB mehr gebraucht; schaffen Sie Platz und versuchen Sie es erneut</translation>
    </message>
    <message>
        <source>there is not enough free space in %1: free some space and try again</source>
        <translation>in %1 ist nicht genug Platz frei: schaffen Sie Platz und versuchen Sie es erneut</translation>
    </message>
    <message>
        <source>the folder %1 cannot be written to: check its permissions or choose another folder</source>
        <translation>in den Ordner %1 kann nicht geschrieben werden: prüfen Sie seine Berechtigungen oder wählen Sie einen anderen Ordner</translation>
    </message>
    <message>
        <source>the downloaded package %1 is damaged: try the update again</source>
        <translation>das heruntergeladene Paket %1 ist beschädigt: versuchen Sie die Aktualisierung erneut</translation>
    </message>
    <message>
        <source>an unexpected error occurred (the details are in the log)</source>
        <translation>ein unerwarteter Fehler ist aufgetreten (die Einzelheiten stehen im Protokoll)</translation>
    </message>
</context>
<context>
    <name>QVMessages</name>
    <message>
        <source>Download of %s ended early or ran long: the size differs from the announced length</source>
        <translation>Der Download von %s endete zu früh oder lief zu lang: die Größe weicht von der angekündigten Länge ab</translation>
    </message>
    <message>
        <source>Download this file? </source>
        <translation>Diese Datei herunterladen? </translation>
    </message>
    <message>
        <source>An update is available. Download it now?</source>
        <translation>Eine Aktualisierung ist verfügbar. Jetzt herunterladen?</translation>
    </message>
    <message>
        <source>The application must restart to finish the update. Restart now?</source>
        <translation>Das Programm muss neu starten, um die Aktualisierung abzuschließen. Jetzt neu starten?</translation>
    </message>
    <message>
        <source>Cannot copy %s onto itself</source>
        <translation>%s kann nicht auf sich selbst kopiert werden</translation>
    </message>
    <message>
        <source>Cannot open %s</source>
        <translation>%s kann nicht geöffnet werden</translation>
    </message>
    <message>
        <source>Cannot read the size of %s</source>
        <translation>Die Größe von %s kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>Fetching %s</source>
        <translation>%s wird abgerufen</translation>
    </message>
    <message>
        <source>The server answered with status %s</source>
        <translation>Der Server antwortete mit Status %s</translation>
    </message>
    <message>
        <source>Connecting</source>
        <translation>Verbindung wird hergestellt</translation>
    </message>
    <message>
        <source>Dialling (with prompt)</source>
        <translation>Einwahl (mit Rückfrage)</translation>
    </message>
    <message>
        <source>Dialling</source>
        <translation>Einwahl</translation>
    </message>
    <message>
        <source>Opening the internet session</source>
        <translation>Die Internetsitzung wird geöffnet</translation>
    </message>
    <message>
        <source>Cannot open the internet session</source>
        <translation>Die Internetsitzung kann nicht geöffnet werden</translation>
    </message>
    <message>
        <source>Connecting to FTP server %s</source>
        <translation>Verbindung zum FTP-Server %s wird hergestellt</translation>
    </message>
    <message>
        <source>Cannot get the update control file</source>
        <translation>Die Steuerdatei der Aktualisierung kann nicht geholt werden</translation>
    </message>
    <message>
        <source>Update control file received</source>
        <translation>Steuerdatei der Aktualisierung erhalten</translation>
    </message>
    <message>
        <source>The update control file has a wrong signature</source>
        <translation>Die Steuerdatei der Aktualisierung hat eine falsche Signatur</translation>
    </message>
    <message>
        <source>Checking the release date</source>
        <translation>Das Veröffentlichungsdatum wird geprüft</translation>
    </message>
    <message>
        <source>New version found: %s</source>
        <translation>Neue Version gefunden: %s</translation>
    </message>
    <message>
        <source>New build found: %s</source>
        <translation>Neuer Build gefunden: %s</translation>
    </message>
    <message>
        <source>Comparing file sizes</source>
        <translation>Dateigrößen werden verglichen</translation>
    </message>
    <message>
        <source>Comparing file versions</source>
        <translation>Dateiversionen werden verglichen</translation>
    </message>
    <message>
        <source>Showing the update message</source>
        <translation>Die Meldung zur Aktualisierung wird gezeigt</translation>
    </message>
    <message>
        <source>Showing the update page</source>
        <translation>Die Seite zur Aktualisierung wird gezeigt</translation>
    </message>
    <message>
        <source>Asking the update question</source>
        <translation>Die Frage zur Aktualisierung wird gestellt</translation>
    </message>
    <message>
        <source>Getting the list of changes</source>
        <translation>Die Liste der Änderungen wird geholt</translation>
    </message>
    <message>
        <source>The list of changes was cancelled</source>
        <translation>Die Liste der Änderungen wurde abgebrochen</translation>
    </message>
    <message>
        <source>Getting the licence agreement</source>
        <translation>Die Lizenzvereinbarung wird geholt</translation>
    </message>
    <message>
        <source>The update control file moved; the new address is stored</source>
        <translation>Die Steuerdatei der Aktualisierung ist umgezogen; die neue Adresse ist gespeichert</translation>
    </message>
    <message>
        <source>Opening the web page</source>
        <translation>Die Webseite wird geöffnet</translation>
    </message>
    <message>
        <source>Reading the file list</source>
        <translation>Die Dateiliste wird gelesen</translation>
    </message>
    <message>
        <source>Compared %s</source>
        <translation>Verglichen: %s</translation>
    </message>
    <message>
        <source>Cannot download %s</source>
        <translation>%s kann nicht heruntergeladen werden</translation>
    </message>
    <message>
        <source>Cannot expand %s</source>
        <translation>%s kann nicht entpackt werden</translation>
    </message>
    <message>
        <source>Update actions done</source>
        <translation>Aktionen der Aktualisierung ausgeführt</translation>
    </message>
    <message>
        <source>Internet session closed</source>
        <translation>Internetsitzung geschlossen</translation>
    </message>
    <message>
        <source>Cannot reach the post server</source>
        <translation>Der Server für die Rückmeldung ist nicht erreichbar</translation>
    </message>
    <message>
        <source>Cannot open the post request</source>
        <translation>Die Rückmeldung kann nicht geöffnet werden</translation>
    </message>
    <message>
        <source>Dialling failed</source>
        <translation>Die Einwahl ist fehlgeschlagen</translation>
    </message>
    <message>
        <source>FTP connection closed</source>
        <translation>FTP-Verbindung geschlossen</translation>
    </message>
    <message>
        <source>Dial-up connection closed</source>
        <translation>Einwahlverbindung geschlossen</translation>
    </message>
    <message>
        <source>The restart did not happen: %s</source>
        <translation>Der Neustart fand nicht statt: %s</translation>
    </message>
    <message>
        <source>Starting the restarter: %s</source>
        <translation>Das Neustartprogramm wird gestartet: %s</translation>
    </message>
    <message>
        <source>Restarting from %s</source>
        <translation>Neustart von %s</translation>
    </message>
    <message>
        <source>Threaded update finished</source>
        <translation>Aktualisierung im Hintergrund beendet</translation>
    </message>
    <message>
        <source>Restarting after the threaded update</source>
        <translation>Neustart nach der Aktualisierung im Hintergrund</translation>
    </message>
    <message>
        <source>%s needs a restart</source>
        <translation>%s braucht einen Neustart</translation>
    </message>
    <message>
        <source>Update engine %s</source>
        <translation>Aktualisierungsmodul %s</translation>
    </message>
    <message>
        <source>Cancel requested</source>
        <translation>Abbruch angefordert</translation>
    </message>
    <message>
        <source>Expanding %s</source>
        <translation>%s wird entpackt</translation>
    </message>
    <message>
        <source>Examining %s</source>
        <translation>%s wird geprüft</translation>
    </message>
    <message>
        <source>Cannot delete %s</source>
        <translation>%s kann nicht gelöscht werden</translation>
    </message>
    <message>
        <source>Cannot move %s</source>
        <translation>%s kann nicht verschoben werden</translation>
    </message>
    <message>
        <source>Entering FTP folder %s</source>
        <translation>Wechsel in den FTP-Ordner %s</translation>
    </message>
    <message>
        <source>Cannot enter FTP folder %s</source>
        <translation>In den FTP-Ordner %s kann nicht gewechselt werden</translation>
    </message>
    <message>
        <source>Downloading %s</source>
        <translation>%s wird heruntergeladen</translation>
    </message>
    <message>
        <source>Downloading the update</source>
        <translation>Die Aktualisierung wird heruntergeladen</translation>
    </message>
    <message>
        <source>Signed release: key %s</source>
        <translation>Signierte Veröffentlichung: Schlüssel %s</translation>
    </message>
    <message>
        <source>The release is unsigned</source>
        <translation>Die Veröffentlichung ist nicht signiert</translation>
    </message>
    <message>
        <source>Ignored from an unsigned control file: %s</source>
        <translation>Aus einer nicht signierten Steuerdatei übergangen: %s</translation>
    </message>
    <message>
        <source>Root of trust taken: version %s</source>
        <translation>Vertrauensbasis übernommen: Version %s</translation>
    </message>
</context>
<context>
    <name>QVTrust</name>
    <message>
        <source>The update is refused: the root of trust %1 could not be fetched%2</source>
        <translation>Die Aktualisierung wurde abgelehnt: die Vertrauensbasis %1 konnte nicht geholt werden%2</translation>
    </message>
    <message>
        <source>The update is refused: %1</source>
        <translation>Die Aktualisierung wurde abgelehnt: %1</translation>
    </message>
    <message>
        <source>The update is refused: the root of trust (version %1) expired on %2; the publisher must publish the next one</source>
        <translation>Die Aktualisierung wurde abgelehnt: die Vertrauensbasis (Version %1) ist am %2 abgelaufen; der Herausgeber muss die nächste veröffentlichen</translation>
    </message>
    <message>
        <source>The update is refused: it is signed by %1 of the release keys, and it needs %2%3</source>
        <translation>Die Aktualisierung wurde abgelehnt: sie ist mit %1 der Veröffentlichungsschlüssel signiert und braucht %2%3</translation>
    </message>
    <message>
        <source>The update is refused: build %1 is older than the installed build %2</source>
        <translation>Die Aktualisierung wurde abgelehnt: Build %1 ist älter als der installierte Build %2</translation>
    </message>
    <message>
        <source>The update is refused: [%1] gives no sha256</source>
        <translation>Die Aktualisierung wurde abgelehnt: [%1] nennt kein sha256</translation>
    </message>
    <message>
        <source>The update is refused: it names a folder outside the program, settings-and-data and scratch folders: %1</source>
        <translation>Die Aktualisierung wurde abgelehnt: sie nennt einen Ordner außerhalb des Programmordners, des Ordners für Einstellungen und Daten und des Arbeitsordners: %1</translation>
    </message>
    <message>
        <source>The update is refused: the control file was given without its signature</source>
        <translation>Die Aktualisierung wurde abgelehnt: die Steuerdatei wurde ohne ihre Signatur übergeben</translation>
    </message>
    <message>
        <source>The update is refused: %1 differs from the release (SHA-256 %2, expected %3); nothing of it is placed</source>
        <translation>Die Aktualisierung wurde abgelehnt: %1 weicht von der Veröffentlichung ab (SHA-256 %2, erwartet %3); nichts davon wird installiert</translation>
    </message>
    <message>
        <source>The update is refused: its signature %1.minisig could not be fetched%2</source>
        <translation>Die Aktualisierung wurde abgelehnt: ihre Signatur %1.minisig konnte nicht geholt werden%2</translation>
    </message>
</context>
<context>
    <name>TDesktopNotification</name>
    <message>
        <source>A critical update of Quorvane Tools is available</source>
        <translation>Eine kritische Aktualisierung von Quorvane Tools ist verfügbar</translation>
    </message>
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
        <source>the desktop&apos;s notification service cannot be reached: %1</source>
        <translation>der Benachrichtigungsdienst des Desktops ist nicht erreichbar: %1</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Später</translation>
    </message>
    <message>
        <source>Skip this version</source>
        <translation>Diese Version überspringen</translation>
    </message>
</context>
<context>
    <name>TExtraction</name>
    <message>
        <source>the name is an absolute path</source>
        <translation>der Name ist ein absoluter Pfad</translation>
    </message>
    <message>
        <source>the name begins with a drive letter</source>
        <translation>der Name beginnt mit einem Laufwerksbuchstaben</translation>
    </message>
    <message>
        <source>the name climbs out of its folder (&quot;..&quot;)</source>
        <translation>der Name führt aus seinem Ordner heraus („..“)</translation>
    </message>
    <message>
        <source>the name holds a NUL character</source>
        <translation>der Name enthält ein NUL-Zeichen</translation>
    </message>
    <message>
        <source>cannot place %1 of the archive %2: no %3 folder is set</source>
        <translation>%1 aus dem Archiv %2 kann nicht abgelegt werden: kein Ordner „%3“ ist festgelegt</translation>
    </message>
    <message>
        <source>cannot create the folder %1 for %2 of the archive %3</source>
        <translation>der Ordner %1 für %2 aus dem Archiv %3 kann nicht angelegt werden</translation>
    </message>
    <message>
        <source>an earlier entry of the archive has the same name</source>
        <translation>ein früherer Eintrag des Archivs hat denselben Namen</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>%1 (served by the mirror %2)</source>
        <translation>%1 (geliefert vom Spiegelserver %2)</translation>
    </message>
    <message>
        <source>Check</source>
        <translation>Prüfen</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Abbrechen</translation>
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
        <translation>Bricht den laufenden Download ab</translation>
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
        <source>The folder of the suite&apos;s programs; the update installs program files here</source>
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
        <source>The folder of the suite&apos;s settings and data; the update installs data files here</source>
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
        <source>The program&apos;s picture</source>
        <translation>Das Bild des Programms</translation>
    </message>
    <message>
        <source>Opens the suite&apos;s Facebook group in the web browser</source>
        <translation>Öffnet die Facebook-Gruppe der Suite im Webbrowser</translation>
    </message>
    <message>
        <source>You may need to install from </source>
        <translation>Installieren Sie gegebenenfalls neu von </translation>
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
        <translation>Die Aktualisierung wurde abgebrochen</translation>
    </message>
    <message>
        <source>No problems. %1 files updated today</source>
        <translation>Keine Probleme. %1 Dateien heute aktualisiert</translation>
    </message>
    <message>
        <source>%1 updating %2 to %3 (critical update)</source>
        <translation>%1: Aktualisierung von %2 auf %3 (kritische Aktualisierung)</translation>
    </message>
    <message>
        <source>No problems. %1 files updated today (%2 of changes instead of %3)</source>
        <translation>Keine Probleme. %1 Dateien heute aktualisiert (%2 an Änderungen statt %3)</translation>
    </message>
    <message>
        <source>new version: %1 (now: %2)</source>
        <translation>Neue Version: %1 (jetzt: %2)</translation>
    </message>
    <message>
        <source>, unsigned</source>
        <translation>, unsigniert</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>%1 (code %2) (error %3)</source>
        <translation>%1 (Code %2) (Fehler %3)</translation>
    </message>
    <message>
        <source>%1 updating %2 to %3</source>
        <translation>%1: Aktualisierung von %2 auf %3</translation>
    </message>
    <message>
        <source>up to date</source>
        <translation>auf dem neuesten Stand</translation>
    </message>
    <message>
        <source>build %1 is available</source>
        <translation>Build %1 ist verfügbar</translation>
    </message>
    <message>
        <source>the release was refused</source>
        <translation>die Veröffentlichung wurde abgelehnt</translation>
    </message>
    <message>
        <source>the check failed</source>
        <translation>die Prüfung ist fehlgeschlagen</translation>
    </message>
    <message>
        <source>Installed: build %1. Not checked yet.</source>
        <translation>Installiert: Build %1. Noch nicht geprüft.</translation>
    </message>
    <message>
        <source>Installed: build %1. Last checked %2: %3.</source>
        <translation>Installiert: Build %1. Zuletzt geprüft %2: %3.</translation>
    </message>
    <message>
        <source>Set by the administrator in %1: %2</source>
        <translation>Vom Administrator festgelegt in %1: %2</translation>
    </message>
    <message>
        <source>No problems. 1 file updated today</source>
        <translation>Keine Probleme. 1 Datei heute aktualisiert</translation>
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
        <translation>kB</translation>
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
        <translation>kB/s</translation>
    </message>
    <message>
        <source>B/s</source>
        <translation>B/s</translation>
    </message>
    <message>
        <source>%1 of %2 %3</source>
        <extracomment>&quot;1.2 of 3.0 MB&quot;: bytes done, the total, the unit</extracomment>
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
        <extracomment>the progress line: the item&apos;s name, then its figures</extracomment>
        <translation>%1 — %2</translation>
    </message>
    <message>
        <source>, </source>
        <translation>, </translation>
    </message>
</context>
<context>
    <name>platform</name>
    <message>
        <source>not enough free space in %1: %2 MB more are needed</source>
        <translation>in %1 ist nicht genug Platz frei: es werden %2 MB mehr gebraucht</translation>
    </message>
    <message>
        <source>cannot read %1 from the archive %2: %3</source>
        <translation>Aus dem Archiv %2 kann %1 nicht gelesen werden: %3</translation>
    </message>
    <message>
        <source>cannot replace %1: a folder has that name</source>
        <translation>%1 kann nicht ersetzt werden: ein Ordner trägt diesen Namen</translation>
    </message>
    <message>
        <source>cannot stage %1: no file</source>
        <translation>%1 kann nicht bereitgelegt werden: keine Datei</translation>
    </message>
    <message>
        <source>cannot stage %1: %2</source>
        <translation>%1 kann nicht bereitgelegt werden: %2</translation>
    </message>
    <message>
        <source>cannot stage %1 for %2: %3</source>
        <translation>%1 kann nicht für %2 bereitgelegt werden: %3</translation>
    </message>
    <message>
        <source>cannot read %1: %2</source>
        <translation>%1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>cannot write %1: %2</source>
        <translation>%1 kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>the staged file for %1 is gone</source>
        <translation>die bereitgelegte Datei für %1 ist verschwunden</translation>
    </message>
    <message>
        <source>cannot flush %1: %2</source>
        <translation>%1 kann nicht auf die Platte geschrieben werden: %2</translation>
    </message>
    <message>
        <source>an interrupted update is not finished yet (the journal %1)</source>
        <translation>eine unterbrochene Aktualisierung ist noch nicht abgeschlossen (das Journal %1)</translation>
    </message>
    <message>
        <source>cannot write the journal %1: %2</source>
        <translation>das Journal %1 kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>cannot keep a backup of %1: %2</source>
        <translation>von %1 kann keine Sicherung behalten werden: %2</translation>
    </message>
    <message>
        <source>cannot put %1 in place: %2</source>
        <translation>%1 kann nicht an seinen Platz gelegt werden: %2</translation>
    </message>
    <message>
        <source>cannot put back %1: %2</source>
        <translation>%1 kann nicht zurückgelegt werden: %2</translation>
    </message>
    <message>
        <source>cannot remove %1: %2</source>
        <translation>%1 kann nicht entfernt werden: %2</translation>
    </message>
    <message>
        <source>the replaced files could not be kept in %1: %2</source>
        <translation>die ersetzten Dateien konnten nicht in %1 behalten werden: %2</translation>
    </message>
    <message>
        <source>the journal %1 cannot be read</source>
        <translation>das Journal %1 kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>cannot remove the journal %1: %2</source>
        <translation>das Journal %1 kann nicht entfernt werden: %2</translation>
    </message>
    <message>
        <source>the journal %1 cannot be dealt with</source>
        <translation>das Journal %1 kann nicht abgearbeitet werden</translation>
    </message>
    <message>
        <source>there is nothing to roll back: no earlier version is kept</source>
        <translation>es gibt nichts zurückzunehmen: keine frühere Version ist aufbewahrt</translation>
    </message>
    <message>
        <source>cannot create the folder %1: %2</source>
        <translation>der Ordner %1 kann nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>the state folder %1 belongs to another user</source>
        <translation>der Zustandsordner %1 gehört einem anderen Benutzer</translation>
    </message>
    <message>
        <source>cannot open %1: %2</source>
        <translation>%1 kann nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>another update of this installation is running</source>
        <translation>eine andere Aktualisierung dieser Installation läuft</translation>
    </message>
    <message>
        <source>the lock %1 keeps being removed</source>
        <translation>die Sperre %1 wird immer wieder entfernt</translation>
    </message>
</context>
<context>
    <name>qvupdate</name>
    <message>
        <source>%1 (code %2) (error %3)</source>
        <translation>%1 (Code %2) (Fehler %3)</translation>
    </message>
    <message>
        <source>downloading %1</source>
        <translation>%1 wird heruntergeladen</translation>
    </message>
    <message>
        <source>unzipping %1</source>
        <translation>%1 wird entpackt</translation>
    </message>
    <message>
        <source>the suite could not be started: %1</source>
        <translation>Die Suite konnte nicht gestartet werden: %1</translation>
    </message>
    <message>
        <source>nothing was changed</source>
        <translation>Es wurde nichts geändert</translation>
    </message>
    <message>
        <source>another update of this installation is running</source>
        <translation>Eine andere Aktualisierung dieser Installation läuft</translation>
    </message>
    <message>
        <source>The files of before the last update are back in place.</source>
        <translation>Die Dateien vor der letzten Aktualisierung sind wiederhergestellt.</translation>
    </message>
    <message>
        <source>unknown option %1</source>
        <translation>Unbekannte Option %1</translation>
    </message>
    <message>
        <source>%1 cannot be combined with another mode</source>
        <translation>%1 kann nicht mit einem anderen Modus kombiniert werden</translation>
    </message>
    <message>
        <source>--notify needs --check</source>
        <translation>--notify braucht --check</translation>
    </message>
    <message>
        <source>the next scheduled check waits until %1</source>
        <translation>die nächste geplante Prüfung wartet bis %1</translation>
    </message>
    <message>
        <source>--scheduled needs --check</source>
        <translation>--scheduled braucht --check</translation>
    </message>
    <message>
        <source>--no-restart needs --update</source>
        <translation>--no-restart braucht --update</translation>
    </message>
    <message>
        <source>An interrupted update was rolled back.</source>
        <translation>Eine unterbrochene Aktualisierung wurde zurückgenommen.</translation>
    </message>
    <message>
        <source>An interrupted update was completed.</source>
        <translation>Eine unterbrochene Aktualisierung wurde abgeschlossen.</translation>
    </message>
    <message>
        <source>new version: %1 (now: %2)</source>
        <translation>Neue Version: %1 (jetzt: %2)</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 vom %2</translation>
    </message>
    <message>
        <source>checked %1 h ago; the next check is due after %2 days (interval=)</source>
        <translation>vor %1 h geprüft; die nächste Prüfung ist nach %2 Tagen fällig (interval=)</translation>
    </message>
    <message>
        <source>--installation needs a folder</source>
        <translation>--installation braucht einen Ordner</translation>
    </message>
    <message>
        <source>--json needs --status</source>
        <translation>--json braucht --status</translation>
    </message>
    <message>
        <source>installing, as the policy (mode=install) says</source>
        <translation>wird installiert, wie es die Richtlinie (mode=install) vorsieht</translation>
    </message>
    <message>
        <source>build %1 was skipped: not offered again</source>
        <translation>Build %1 wurde übersprungen: er wird nicht wieder angeboten</translation>
    </message>
    <message>
        <source>build %1 was postponed: offered later</source>
        <translation>Build %1 wurde verschoben: er wird später wieder angeboten</translation>
    </message>
    <message>
        <source>Quorvane Tools was updated to build %1</source>
        <translation>Quorvane Tools wurde auf Build %1 aktualisiert</translation>
    </message>
    <message>
        <source>Quorvane Tools is up to date</source>
        <translation>Quorvane Tools ist auf dem neuesten Stand</translation>
    </message>
    <message>
        <source>Quorvane Tools was not updated</source>
        <translation>Quorvane Tools wurde nicht aktualisiert</translation>
    </message>
    <message>
        <source>Usage: qvupdate [--installation DIR] [--quiet] [--check [--notify] [--scheduled] |
                --update [--no-restart] | --rollback | --status [--json] | --policy |
                --help | --version]
Without options the window opens.
  --installation DIR  the suite&apos;s folder (else $QVUPDATE_INSTALLATION, qvupdate.ini
                 beside the updater, or qvupdate/qvupdate.conf in $XDG_CONFIG_HOME and
                 $XDG_CONFIG_DIRS)
  --check        check for a newer build; exit 0 up to date, 10 newer build, 1 failed
  --notify       with --check: show a desktop notification when a newer build exists:
                 &quot;Update now&quot; installs it (without starting the suite) and says how
                 it went; &quot;Later&quot; asks again after a day; &quot;Skip this version&quot;
                 offers only a newer build (a critical release cannot be skipped)
  --update       download and install a newer build, then start the suite;
                 exit 0 nothing to do, 20 updated, 1 failed (nothing changed),
                 2 bad settings or usage, 3 forbidden by the policy
  --no-restart   with --update: do not start the suite afterwards
  --scheduled    with --check or --update: a check that a timer started; a phased
                 rollout may hold a newer build back from this installation; it asks the
                 server nothing before the time the server asked for (Retry-After) or
                 failed checks back off to (1 h, 2 h, 4 h ... 24 h), and exits 0 meanwhile;
                 with --notify a build the user skipped or postponed (&quot;Later&quot;) is not
                 offered (exit 0); a check without it always reports a newer build
  --rollback     put back the files that the last update replaced;
                 exit 0 restored, 1 nothing to restore or failed
  --status       the installed build, the last check, the decisions kept, the rollback
                 set, the policy and the log; --json: the same as a JSON object
  --policy       every effective setting and where it came from
  --quiet        print nothing but errors
  --help         this text
  --version      the updater&apos;s version
SIGINT and SIGTERM stop a run; the installation stays as it was (exit 1).</source>
        <translation>Aufruf: qvupdate [--installation ORDNER] [--quiet] [--check [--notify] [--scheduled] |
                --update [--no-restart] | --rollback | --status [--json] | --policy |
                --help | --version]
Ohne Optionen öffnet sich das Fenster.
  --installation ORDNER  der Ordner der Suite (sonst $QVUPDATE_INSTALLATION, qvupdate.ini
                 neben dem Update-Programm oder qvupdate/qvupdate.conf in $XDG_CONFIG_HOME
                 und $XDG_CONFIG_DIRS)
  --check        nach einem neueren Build suchen; Exit 0 aktuell, 10 neuerer Build,
                 1 fehlgeschlagen
  --notify       mit --check: eine Desktop-Benachrichtigung zeigen, wenn es einen neueren
                 Build gibt: &quot;Jetzt aktualisieren&quot; installiert ihn (ohne die Suite zu starten)
                 und sagt, wie es ausging; &quot;Später&quot; fragt nach einem Tag wieder; &quot;Diese Version
                 überspringen&quot; bietet nur einen neueren Build an (eine kritische Veröffentlichung
                 lässt sich nicht überspringen)
  --update       einen neueren Build herunterladen und installieren, dann die Suite starten;
                 Exit 0 nichts zu tun, 20 aktualisiert, 1 fehlgeschlagen (nichts geändert),
                 2 fehlerhafte Einstellungen oder Aufruf, 3 von der Richtlinie verboten
  --no-restart   mit --update: die Suite danach nicht starten
  --scheduled    mit --check oder --update: eine Prüfung, die ein Zeitgeber gestartet hat; eine
                 stufenweise Verteilung kann einen neueren Build dieser Installation noch vorenthalten;
                 sie fragt den Server nichts vor der Zeit, die der Server genannt hat (Retry-After)
                 oder bis zu der fehlgeschlagene Prüfungen warten (1 h, 2 h, 4 h ... 24 h), und
                 endet derweil mit Exit 0; mit --notify wird ein übersprungener oder verschobener
                 (&quot;Später&quot;) Build nicht angeboten (Exit 0); ohne die Option wird ein neuerer
                 Build immer gemeldet
  --rollback     die Dateien zurücklegen, die die letzte Aktualisierung ersetzt hat;
                 Exit 0 wiederhergestellt, 1 nichts wiederherzustellen oder fehlgeschlagen
  --status       der installierte Build, die letzte Prüfung, die gemerkten Entscheidungen,
                 die Sicherung, die Richtlinie und das Protokoll; --json: dasselbe als
                 JSON-Objekt
  --policy       jede wirksame Einstellung und woher sie stammt
  --quiet        nur Fehler ausgeben
  --help         dieser Text
  --version      die Version des Update-Programms
SIGINT und SIGTERM brechen einen Lauf ab; die Installation bleibt, wie sie war (Exit 1).</translation>
    </message>
</context>
</TS>
