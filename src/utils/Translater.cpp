/*
 * Turns text ids into localized user-interface strings. One table of id and text rows per locale
 * is copied, before main, into a map from locale code to texts, which answers the lookups and
 * lists the locales. A lookup tries the asked locale, then the default one, and gives an empty
 * string when neither has the text. The default locale is derived from the system's language at
 * the first need and then kept, while the user's locale is read from Settings at every GetText.
 * Process states reach the same texts through a second map that gives their text ids.
 */
#include "utils/Translater.h"

#include "utils/Settings.h"
#include "utils/TranslaterDetail.h"

#include <exception>
#include <iostream>
#include <map>
#include <utility>

namespace Korvel {
namespace {

using T = TranslaterText;
using ProcessState = IProcessExecutorObserver::ProcessState;
using Texts = std::map<TranslaterText, std::string>;

// One row of a locale table. The rows consist of constants, so the tables are ready before any
// code runs and g_dictionary can be built from them during start-up.
struct Entry {
    // The key of the lookup. The order of the rows plays no part as long as no id is repeated,
    // since MakeTexts puts them into a map sorted by id.
    TranslaterText id;
    // Points to a string literal, which stays valid for the whole run. It must not be null, as
    // MakeTexts builds a std::string from it.
    const char* text;
};

// Placeholders ("__PERCENT__" and friends) and line breaks are filled and laid
// out by the window; every locale keeps the ones of the English text.

const Entry kEnUs[] = {
    {T::AcceptEula, "I accept the EULA"},
    {T::AlmostDone, "Almost done. Getting everything ready"},
    {T::InstallerAlreadyRunning, "Installer for bundle __PRODUCT_DISPLAY_NAME__ already running.\n"
                                 "Please wait for previous installer completion"},
    {T::CloseProductToContinue, "Close __PRODUCT_DISPLAY_NAME__ to continue installation"},
    {T::Cancel, "Cancel"},
    {T::NoConnection, "You need to be connected to the Internet to download the program."},
    {T::Install, "Install"},
    {T::InstallationFolder, "Installation folder:"},
    {T::InstallingPercent, "Installing, please wait (__PERCENT__% finished)"},
    {T::InstallingPleaseWait, "Installing, please wait…"},
    {T::CopyingFiles, "Copying files, please wait…"},
    {T::Welcome, "Welcome to the Korvel Software Installer"},
    {T::Version, "Version __PRODUCT_VERSION__"},
    {T::LanguageName, "English"},
    {T::No, "No"},
    {T::Ok, "OK"},
    {T::PlatformRequired, "Sorry, this product will not work on your PC.\n"
                          "Installation requires a __PLATFORM__-bit version of Windows."},
    {T::TryAgain, "Try Again"},
    {T::SelectFolder, "Select folder"},
    {T::SelectLanguage, "Select a language:"},
    {T::InstallationSettings, "Installation settings"},
    {T::Skip, "Skip"},
    {T::CancelInstallationQuestion, "Cancel the installation?"},
    {T::UnknownError, "Something went wrong\nPlease try again or contact our Support Center."},
    {T::InstallerPreparationCancelled,
     "Installation canceled\nYou've stopped the installation but you can restart it any time."},
    {T::InstallerRetryCancelled,
     "Installation canceled\nYou've stopped the installation but you can restart it any time."},
    {T::ProgramIsRunning, "Installation paused\nTo continue, close __RETRY_PRODUCT__ and try again."},
    {T::ProductStartedOnUninstall, "Uninstall paused\nTo continue, close __RETRY_PRODUCT__ and restart the process."},
    {T::InstallerError, "Something went wrong\nPlease try again or contact our Support Center."},
    {T::UninstallerError, "Something went wrong\nPlease try again or contact our Support Center."},
    {T::IncorrectPath, "Couldn't find this folder\nCheck the path, make sure you have write access, and try again."},
    {T::Start, "Start!"},
    {T::EulaOk, "OK"},
    {T::Back, "Back"},
    {T::CancelInstallationQuestionAlt, "Cancel the installation?"},
    {T::YesAlt, "Yes"},
    {T::PleaseWait, "Please wait..."},
    {T::Yes, "Yes"},
    {T::Continue, "Continue"},
    {T::NotEnoughDiskSpace,
     "There is not enough space on drive. Please free up at least __REQUIRED_SPACE__ MB and try again"},
};

// Becomes the default for "ru-RU" and, through the language part, for system locales such as
// "ru-KZ"; a bare "ru" has no hyphen and gives "en-US". The unit in the disk space text is
// translated along with the sentence, so the value for __REQUIRED_SPACE__ must be the bare number:
// 500 reads "500 МБ".
const Entry kRuRu[] = {
    {T::AcceptEula, "Я принимаю лицензионное соглашение"},
    {T::AlmostDone, "Почти готово. Идет подготовка"},
    {T::InstallerAlreadyRunning, "Установщик пакета __PRODUCT_DISPLAY_NAME__ уже запущен.\n"
                                 "Дождитесь завершения предыдущей установки"},
    {T::CloseProductToContinue, "Закройте __PRODUCT_DISPLAY_NAME__, чтобы продолжить установку"},
    {T::Cancel, "Отмена"},
    {T::NoConnection, "Для загрузки программы необходимо подключение к Интернету."},
    {T::Install, "Установить"},
    {T::InstallationFolder, "Папка установки:"},
    {T::InstallingPercent, "Идет установка, подождите (выполнено __PERCENT__%)"},
    {T::InstallingPleaseWait, "Идет установка, подождите…"},
    {T::CopyingFiles, "Копирование файлов, подождите…"},
    {T::Welcome, "Добро пожаловать в Korvel Software Installer"},
    {T::Version, "Версия __PRODUCT_VERSION__"},
    {T::LanguageName, "Русский"},
    {T::No, "Нет"},
    {T::Ok, "ОК"},
    {T::PlatformRequired, "К сожалению, этот продукт не будет работать на вашем компьютере.\n"
                          "Для установки требуется __PLATFORM__-разрядная версия Windows."},
    {T::TryAgain, "Повторить"},
    {T::SelectFolder, "Выберите папку"},
    {T::SelectLanguage, "Выберите язык:"},
    {T::InstallationSettings, "Параметры установки"},
    {T::Skip, "Пропустить"},
    {T::CancelInstallationQuestion, "Отменить установку?"},
    {T::UnknownError, "Что-то пошло не так\nПовторите попытку или обратитесь в нашу службу поддержки."},
    {T::InstallerPreparationCancelled,
     "Установка отменена\nВы остановили установку, но можете запустить ее снова в любой момент."},
    {T::InstallerRetryCancelled,
     "Установка отменена\nВы остановили установку, но можете запустить ее снова в любой момент."},
    {T::ProgramIsRunning,
     "Установка приостановлена\nЧтобы продолжить, закройте __RETRY_PRODUCT__ и повторите попытку."},
    {T::ProductStartedOnUninstall,
     "Удаление приостановлено\nЧтобы продолжить, закройте __RETRY_PRODUCT__ и перезапустите процесс."},
    {T::InstallerError, "Что-то пошло не так\nПовторите попытку или обратитесь в нашу службу поддержки."},
    {T::UninstallerError, "Что-то пошло не так\nПовторите попытку или обратитесь в нашу службу поддержки."},
    {T::IncorrectPath, "Не удалось найти эту папку\n"
                       "Проверьте путь, убедитесь, что у вас есть права на запись, и повторите попытку."},
    {T::Start, "Начать!"},
    {T::EulaOk, "ОК"},
    {T::Back, "Назад"},
    {T::CancelInstallationQuestionAlt, "Отменить установку?"},
    {T::YesAlt, "Да"},
    {T::PleaseWait, "Подождите..."},
    {T::Yes, "Да"},
    {T::Continue, "Продолжить"},
    {T::NotEnoughDiskSpace,
     "Недостаточно места на диске. Освободите не менее __REQUIRED_SPACE__ МБ и повторите попытку"},
};

// The compiler joins the literals of a row with nothing between them, so the space after
// "vorhanden." in the disk space text must stay, or the two sentences run together. German sets a
// space before the percent sign: 40 for __PERCENT__ reads "40 % abgeschlossen". The code "de-DE"
// sorts first in g_dictionary, which makes this the table that a system locale with an empty
// language part ends up with.
const Entry kDeDe[] = {
    {T::AcceptEula, "Ich akzeptiere die EULA"},
    {T::AlmostDone, "Fast fertig. Alles wird vorbereitet"},
    {T::InstallerAlreadyRunning,
     "Das Installationsprogramm für das Paket __PRODUCT_DISPLAY_NAME__ wird bereits ausgeführt.\n"
     "Bitte warten Sie, bis die vorherige Installation abgeschlossen ist"},
    {T::CloseProductToContinue, "Schließen Sie __PRODUCT_DISPLAY_NAME__, um die Installation fortzusetzen"},
    {T::Cancel, "Abbrechen"},
    {T::NoConnection, "Sie müssen mit dem Internet verbunden sein, um das Programm herunterzuladen."},
    {T::Install, "Installieren"},
    {T::InstallationFolder, "Installationsordner:"},
    {T::InstallingPercent, "Installation läuft, bitte warten (__PERCENT__ % abgeschlossen)"},
    {T::InstallingPleaseWait, "Installation läuft, bitte warten…"},
    {T::CopyingFiles, "Dateien werden kopiert, bitte warten…"},
    {T::Welcome, "Willkommen beim Korvel Software Installer"},
    {T::Version, "Version __PRODUCT_VERSION__"},
    {T::LanguageName, "Deutsch"},
    {T::No, "Nein"},
    {T::Ok, "OK"},
    {T::PlatformRequired, "Dieses Produkt funktioniert leider nicht auf Ihrem PC.\n"
                          "Für die Installation ist eine __PLATFORM__-Bit-Version von Windows erforderlich."},
    {T::TryAgain, "Erneut versuchen"},
    {T::SelectFolder, "Ordner auswählen"},
    {T::SelectLanguage, "Sprache auswählen:"},
    {T::InstallationSettings, "Installationseinstellungen"},
    {T::Skip, "Überspringen"},
    {T::CancelInstallationQuestion, "Installation abbrechen?"},
    {T::UnknownError, "Etwas ist schiefgelaufen\n"
                      "Bitte versuchen Sie es erneut oder wenden Sie sich an unser Support-Center."},
    {T::InstallerPreparationCancelled, "Installation abgebrochen\n"
                                       "Sie haben die Installation beendet, können sie aber jederzeit erneut starten."},
    {T::InstallerRetryCancelled, "Installation abgebrochen\n"
                                 "Sie haben die Installation beendet, können sie aber jederzeit erneut starten."},
    {T::ProgramIsRunning, "Installation angehalten\n"
                          "Um fortzufahren, schließen Sie __RETRY_PRODUCT__ und versuchen Sie es erneut."},
    {T::ProductStartedOnUninstall, "Deinstallation angehalten\n"
                                   "Um fortzufahren, schließen Sie __RETRY_PRODUCT__ und starten Sie den Vorgang neu."},
    {T::InstallerError, "Etwas ist schiefgelaufen\n"
                        "Bitte versuchen Sie es erneut oder wenden Sie sich an unser Support-Center."},
    {T::UninstallerError, "Etwas ist schiefgelaufen\n"
                          "Bitte versuchen Sie es erneut oder wenden Sie sich an unser Support-Center."},
    {T::IncorrectPath,
     "Dieser Ordner wurde nicht gefunden\n"
     "Prüfen Sie den Pfad, stellen Sie sicher, dass Sie Schreibzugriff haben, und versuchen Sie es erneut."},
    {T::Start, "Los geht's!"},
    {T::EulaOk, "OK"},
    {T::Back, "Zurück"},
    {T::CancelInstallationQuestionAlt, "Installation abbrechen?"},
    {T::YesAlt, "Ja"},
    {T::PleaseWait, "Bitte warten..."},
    // The one text of this id: the other locales do without it.
    {T::EnterPassword, "Please enter your password to continue the installation"},
    {T::Yes, "Ja"},
    {T::Continue, "Weiter"},
    {T::NotEnoughDiskSpace, "Auf dem Laufwerk ist nicht genügend Speicherplatz vorhanden. "
                            "Bitte geben Sie mindestens __REQUIRED_SPACE__ MB frei und versuchen Sie es erneut"},
};

// French sets a space before the colon and the percent sign, and that space is part of the text:
// 40 for __PERCENT__ reads "(40 % terminé)". The disk space text counts in "Mo", so the number put
// in is the same as for English and just the unit differs. "fr-CA" is not a key of the dictionary,
// but as a system locale it leads to this table.
const Entry kFrFr[] = {
    {T::AcceptEula, "J'accepte le contrat de licence"},
    {T::AlmostDone, "Presque terminé. Préparation en cours"},
    {T::InstallerAlreadyRunning,
     "Le programme d'installation du lot __PRODUCT_DISPLAY_NAME__ est déjà en cours d'exécution.\n"
     "Veuillez attendre la fin de l'installation précédente"},
    {T::CloseProductToContinue, "Fermez __PRODUCT_DISPLAY_NAME__ pour poursuivre l'installation"},
    {T::Cancel, "Annuler"},
    {T::NoConnection, "Vous devez être connecté à Internet pour télécharger le programme."},
    {T::Install, "Installer"},
    {T::InstallationFolder, "Dossier d'installation :"},
    {T::InstallingPercent, "Installation en cours, veuillez patienter (__PERCENT__ % terminé)"},
    {T::InstallingPleaseWait, "Installation en cours, veuillez patienter…"},
    {T::CopyingFiles, "Copie des fichiers en cours, veuillez patienter…"},
    {T::Welcome, "Bienvenue dans Korvel Software Installer"},
    {T::Version, "Version __PRODUCT_VERSION__"},
    {T::LanguageName, "Français"},
    {T::No, "Non"},
    {T::Ok, "OK"},
    {T::PlatformRequired, "Désolé, ce produit ne fonctionnera pas sur votre PC.\n"
                          "L'installation nécessite une version __PLATFORM__ bits de Windows."},
    {T::TryAgain, "Réessayer"},
    {T::SelectFolder, "Sélectionner un dossier"},
    {T::SelectLanguage, "Sélectionnez une langue :"},
    {T::InstallationSettings, "Paramètres d'installation"},
    {T::Skip, "Ignorer"},
    {T::CancelInstallationQuestion, "Annuler l'installation ?"},
    {T::UnknownError, "Une erreur s'est produite\nVeuillez réessayer ou contacter notre centre d'assistance."},
    {T::InstallerPreparationCancelled,
     "Installation annulée\nVous avez arrêté l'installation, mais vous pouvez la relancer à tout moment."},
    {T::InstallerRetryCancelled,
     "Installation annulée\nVous avez arrêté l'installation, mais vous pouvez la relancer à tout moment."},
    {T::ProgramIsRunning, "Installation suspendue\nPour continuer, fermez __RETRY_PRODUCT__ et réessayez."},
    {T::ProductStartedOnUninstall,
     "Désinstallation suspendue\nPour continuer, fermez __RETRY_PRODUCT__ et relancez le processus."},
    {T::InstallerError, "Une erreur s'est produite\nVeuillez réessayer ou contacter notre centre d'assistance."},
    {T::UninstallerError, "Une erreur s'est produite\nVeuillez réessayer ou contacter notre centre d'assistance."},
    {T::IncorrectPath, "Impossible de trouver ce dossier\n"
                       "Vérifiez le chemin, assurez-vous de disposer des droits d'écriture, puis réessayez."},
    {T::Start, "C'est parti !"},
    {T::EulaOk, "OK"},
    {T::Back, "Retour"},
    {T::CancelInstallationQuestionAlt, "Annuler l'installation?"},
    {T::YesAlt, "Oui"},
    {T::PleaseWait, "Veuillez patienter..."},
    {T::Yes, "Oui"},
    {T::Continue, "Continuer"},
    {T::NotEnoughDiskSpace,
     "Espace insuffisant sur le disque. Veuillez libérer au moins __REQUIRED_SPACE__ Mo et réessayer"},
};

// The ending "-bitowej" is joined to __PLATFORM__, so the value must be the bare number: 64 reads
// "64-bitowej", while "64-bit" would give the word twice. The English and German rows need the
// same.
const Entry kPlPl[] = {
    {T::AcceptEula, "Akceptuję umowę licencyjną"},
    {T::AlmostDone, "Prawie gotowe. Trwa przygotowywanie"},
    {T::InstallerAlreadyRunning, "Instalator pakietu __PRODUCT_DISPLAY_NAME__ jest już uruchomiony.\n"
                                 "Zaczekaj na zakończenie poprzedniej instalacji"},
    {T::CloseProductToContinue, "Zamknij __PRODUCT_DISPLAY_NAME__, aby kontynuować instalację"},
    {T::Cancel, "Anuluj"},
    {T::NoConnection, "Aby pobrać program, musisz mieć połączenie z Internetem."},
    {T::Install, "Zainstaluj"},
    {T::InstallationFolder, "Folder instalacji:"},
    {T::InstallingPercent, "Trwa instalacja, proszę czekać (ukończono __PERCENT__%)"},
    {T::InstallingPleaseWait, "Trwa instalacja, proszę czekać…"},
    {T::CopyingFiles, "Kopiowanie plików, proszę czekać…"},
    {T::Welcome, "Witamy w programie Korvel Software Installer"},
    {T::Version, "Wersja __PRODUCT_VERSION__"},
    {T::LanguageName, "Polski"},
    {T::No, "Nie"},
    {T::Ok, "OK"},
    {T::PlatformRequired, "Niestety ten produkt nie będzie działać na Twoim komputerze.\n"
                          "Instalacja wymaga __PLATFORM__-bitowej wersji systemu Windows."},
    {T::TryAgain, "Spróbuj ponownie"},
    {T::SelectFolder, "Wybierz folder"},
    {T::SelectLanguage, "Wybierz język:"},
    {T::InstallationSettings, "Ustawienia instalacji"},
    {T::Skip, "Pomiń"},
    {T::CancelInstallationQuestion, "Anulować instalację?"},
    {T::UnknownError, "Coś poszło nie tak\nSpróbuj ponownie lub skontaktuj się z naszym Centrum pomocy."},
    {T::InstallerPreparationCancelled,
     "Instalacja anulowana\nInstalacja została zatrzymana, ale możesz ją wznowić w dowolnym momencie."},
    {T::InstallerRetryCancelled,
     "Instalacja anulowana\nInstalacja została zatrzymana, ale możesz ją wznowić w dowolnym momencie."},
    {T::ProgramIsRunning, "Instalacja wstrzymana\nAby kontynuować, zamknij __RETRY_PRODUCT__ i spróbuj ponownie."},
    {T::ProductStartedOnUninstall,
     "Odinstalowywanie wstrzymane\nAby kontynuować, zamknij __RETRY_PRODUCT__ i uruchom proces ponownie."},
    {T::InstallerError, "Coś poszło nie tak\nSpróbuj ponownie lub skontaktuj się z naszym Centrum pomocy."},
    {T::UninstallerError, "Coś poszło nie tak\nSpróbuj ponownie lub skontaktuj się z naszym Centrum pomocy."},
    {T::IncorrectPath, "Nie można znaleźć tego folderu\n"
                       "Sprawdź ścieżkę, upewnij się, że masz uprawnienia do zapisu, i spróbuj ponownie."},
    {T::Start, "Zaczynamy!"},
    {T::EulaOk, "OK"},
    {T::Back, "Wstecz"},
    {T::CancelInstallationQuestionAlt, "Anulować instalację?"},
    {T::YesAlt, "Tak"},
    {T::PleaseWait, "Proszę czekać..."},
    {T::Yes, "Tak"},
    {T::Continue, "Kontynuuj"},
    {T::NotEnoughDiskSpace, "Za mało miejsca na dysku. Zwolnij co najmniej __REQUIRED_SPACE__ MB i spróbuj ponownie"},
};

// Word order moves the placeholders: in CloseProductToContinue the product name stands in the
// middle, where the English text has it right after the first word. Code that fills them must
// therefore search for the placeholder and not count on a position. The disk space text is split
// into two literals without a space at the seam, since Japanese sets none between sentences.
const Entry kJaJp[] = {
    {T::AcceptEula, "使用許諾契約に同意します"},
    {T::AlmostDone, "まもなく完了します。準備しています"},
    {T::InstallerAlreadyRunning, "バンドル __PRODUCT_DISPLAY_NAME__ のインストーラーは既に実行中です。\n"
                                 "前のインストーラーが完了するまでお待ちください"},
    {T::CloseProductToContinue, "インストールを続行するには __PRODUCT_DISPLAY_NAME__ を閉じてください"},
    {T::Cancel, "キャンセル"},
    {T::NoConnection, "プログラムをダウンロードするには、インターネットに接続する必要があります。"},
    {T::Install, "インストール"},
    {T::InstallationFolder, "インストール先フォルダー:"},
    {T::InstallingPercent, "インストールしています。しばらくお待ちください (__PERCENT__% 完了)"},
    {T::InstallingPleaseWait, "インストールしています。しばらくお待ちください…"},
    {T::CopyingFiles, "ファイルをコピーしています。しばらくお待ちください…"},
    {T::Welcome, "Korvel Software Installer へようこそ"},
    {T::Version, "バージョン __PRODUCT_VERSION__"},
    {T::LanguageName, "日本語"},
    {T::No, "いいえ"},
    {T::Ok, "OK"},
    {T::PlatformRequired, "申し訳ありませんが、この製品はお使いの PC では動作しません。\n"
                          "インストールには __PLATFORM__ ビット版の Windows が必要です。"},
    {T::TryAgain, "再試行"},
    {T::SelectFolder, "フォルダーを選択"},
    {T::SelectLanguage, "言語を選択してください:"},
    {T::InstallationSettings, "インストール設定"},
    {T::Skip, "スキップ"},
    {T::CancelInstallationQuestion, "インストールをキャンセルしますか?"},
    {T::UnknownError, "問題が発生しました\nもう一度お試しいただくか、サポート センターにお問い合わせください。"},
    {T::InstallerPreparationCancelled,
     "インストールはキャンセルされました\nインストールを中止しましたが、いつでも再開できます。"},
    {T::InstallerRetryCancelled,
     "インストールはキャンセルされました\nインストールを中止しましたが、いつでも再開できます。"},
    {T::ProgramIsRunning,
     "インストールを一時停止しました\n続行するには、__RETRY_PRODUCT__ を閉じてからもう一度お試しください。"},
    {T::ProductStartedOnUninstall,
     "アンインストールを一時停止しました\n続行するには、__RETRY_PRODUCT__ を閉じてから処理をやり直してください。"},
    {T::InstallerError, "問題が発生しました\nもう一度お試しいただくか、サポート センターにお問い合わせください。"},
    {T::UninstallerError, "問題が発生しました\nもう一度お試しいただくか、サポート センターにお問い合わせください。"},
    {T::IncorrectPath, "このフォルダーが見つかりません\n"
                       "パスを確認し、書き込み権限があることを確かめてから、もう一度お試しください。"},
    {T::Start, "開始!"},
    // The licence page's button reads "understood" here, unlike the plain OK.
    {T::EulaOk, "了解"},
    {T::Back, "戻る"},
    {T::CancelInstallationQuestionAlt, "インストールをキャンセルしますか?"},
    {T::YesAlt, "はい"},
    {T::PleaseWait, "お待ちください..."},
    {T::Yes, "はい"},
    {T::Continue, "続行"},
    {T::NotEnoughDiskSpace, "ドライブの空き容量が不足しています。"
                            "__REQUIRED_SPACE__ MB 以上の空き容量を確保してから、もう一度お試しください"},
};

// Italian has no text for PleaseWait: the default locale's text stands in.
const Entry kItIt[] = {
    {T::AcceptEula, "Accetto il contratto di licenza"},
    {T::AlmostDone, "Quasi fatto. Preparazione in corso"},
    {T::InstallerAlreadyRunning,
     "Il programma di installazione del pacchetto __PRODUCT_DISPLAY_NAME__ è già in esecuzione.\n"
     "Attendi il completamento dell'installazione precedente"},
    {T::CloseProductToContinue, "Chiudi __PRODUCT_DISPLAY_NAME__ per continuare l'installazione"},
    {T::Cancel, "Annulla"},
    {T::NoConnection, "Per scaricare il programma è necessaria una connessione a Internet."},
    {T::Install, "Installa"},
    {T::InstallationFolder, "Cartella di installazione:"},
    {T::InstallingPercent, "Installazione in corso, attendere (__PERCENT__% completato)"},
    {T::InstallingPleaseWait, "Installazione in corso, attendere…"},
    {T::CopyingFiles, "Copia dei file in corso, attendere…"},
    {T::Welcome, "Benvenuto in Korvel Software Installer"},
    {T::Version, "Versione __PRODUCT_VERSION__"},
    {T::LanguageName, "Italiano"},
    {T::No, "No"},
    {T::Ok, "OK"},
    {T::PlatformRequired, "Spiacenti, questo prodotto non funzionerà sul tuo PC.\n"
                          "L'installazione richiede una versione di Windows a __PLATFORM__ bit."},
    {T::TryAgain, "Riprova"},
    {T::SelectFolder, "Seleziona cartella"},
    {T::SelectLanguage, "Seleziona una lingua:"},
    {T::InstallationSettings, "Impostazioni di installazione"},
    {T::Skip, "Salta"},
    {T::CancelInstallationQuestion, "Annullare l'installazione?"},
    {T::UnknownError, "Si è verificato un problema\nRiprova o contatta il nostro Centro assistenza."},
    {T::InstallerPreparationCancelled,
     "Installazione annullata\nHai interrotto l'installazione, ma puoi riavviarla in qualsiasi momento."},
    {T::InstallerRetryCancelled,
     "Installazione annullata\nHai interrotto l'installazione, ma puoi riavviarla in qualsiasi momento."},
    {T::ProgramIsRunning, "Installazione in pausa\nPer continuare, chiudi __RETRY_PRODUCT__ e riprova."},
    {T::ProductStartedOnUninstall,
     "Disinstallazione in pausa\nPer continuare, chiudi __RETRY_PRODUCT__ e riavvia il processo."},
    {T::InstallerError, "Si è verificato un problema\nRiprova o contatta il nostro Centro assistenza."},
    {T::UninstallerError, "Si è verificato un problema\nRiprova o contatta il nostro Centro assistenza."},
    {T::IncorrectPath, "Impossibile trovare questa cartella\n"
                       "Controlla il percorso, assicurati di avere i permessi di scrittura e riprova."},
    {T::Start, "Inizia!"},
    {T::EulaOk, "OK"},
    {T::Back, "Indietro"},
    {T::CancelInstallationQuestionAlt, "Annullare l'installazione?"},
    {T::YesAlt, "Sì"},
    {T::Yes, "Sì"},
    {T::Continue, "Continua"},
    {T::NotEnoughDiskSpace, "Spazio su disco insufficiente. Libera almeno __REQUIRED_SPACE__ MB e riprova"},
};

// As a system locale "es-MX" or "es-419" leads here, because the second pass of
// ChooseDefaultLocale compares just the part before the first hyphen. LanguageName holds
// "Español", the language's own name for itself, as in the other tables, so a reader can recognize
// it whatever language is shown at the moment.
const Entry kEsEs[] = {
    {T::AcceptEula, "Acepto el contrato de licencia"},
    {T::AlmostDone, "Ya casi está. Preparándolo todo"},
    {T::InstallerAlreadyRunning, "El instalador del paquete __PRODUCT_DISPLAY_NAME__ ya se está ejecutando.\n"
                                 "Espera a que finalice el instalador anterior"},
    {T::CloseProductToContinue, "Cierra __PRODUCT_DISPLAY_NAME__ para continuar con la instalación"},
    {T::Cancel, "Cancelar"},
    {T::NoConnection, "Debes estar conectado a Internet para descargar el programa."},
    {T::Install, "Instalar"},
    {T::InstallationFolder, "Carpeta de instalación:"},
    {T::InstallingPercent, "Instalando, espera un momento (__PERCENT__ % completado)"},
    {T::InstallingPleaseWait, "Instalando, espera un momento…"},
    {T::CopyingFiles, "Copiando archivos, espera un momento…"},
    {T::Welcome, "Te damos la bienvenida a Korvel Software Installer"},
    {T::Version, "Versión __PRODUCT_VERSION__"},
    {T::LanguageName, "Español"},
    {T::No, "No"},
    {T::Ok, "OK"},
    {T::PlatformRequired, "Lo sentimos, este producto no funcionará en tu PC.\n"
                          "La instalación requiere una versión de Windows de __PLATFORM__ bits."},
    {T::TryAgain, "Reintentar"},
    {T::SelectFolder, "Seleccionar carpeta"},
    {T::SelectLanguage, "Selecciona un idioma:"},
    {T::InstallationSettings, "Configuración de la instalación"},
    {T::Skip, "Omitir"},
    {T::CancelInstallationQuestion, "¿Cancelar la instalación?"},
    {T::UnknownError, "Algo ha salido mal\nVuelve a intentarlo o ponte en contacto con nuestro Centro de soporte."},
    {T::InstallerPreparationCancelled,
     "Instalación cancelada\nHas detenido la instalación, pero puedes reiniciarla en cualquier momento."},
    {T::InstallerRetryCancelled,
     "Instalación cancelada\nHas detenido la instalación, pero puedes reiniciarla en cualquier momento."},
    {T::ProgramIsRunning, "Instalación en pausa\nPara continuar, cierra __RETRY_PRODUCT__ y vuelve a intentarlo."},
    {T::ProductStartedOnUninstall,
     "Desinstalación en pausa\nPara continuar, cierra __RETRY_PRODUCT__ y reinicia el proceso."},
    {T::InstallerError, "Algo ha salido mal\nVuelve a intentarlo o ponte en contacto con nuestro Centro de soporte."},
    {T::UninstallerError, "Algo ha salido mal\nVuelve a intentarlo o ponte en contacto con nuestro Centro de soporte."},
    {T::IncorrectPath, "No se ha encontrado esta carpeta\n"
                       "Comprueba la ruta, asegúrate de tener permisos de escritura y vuelve a intentarlo."},
    {T::Start, "¡Empezar!"},
    // Spanish dialogs confirm with "Aceptar"; the licence page follows that.
    {T::EulaOk, "Aceptar"},
    {T::Back, "Atrás"},
    {T::CancelInstallationQuestionAlt, "¿Cancelar la instalación?"},
    {T::YesAlt, "Sí"},
    {T::PleaseWait, "Espera un momento..."},
    {T::Yes, "Sí"},
    {T::Continue, "Continuar"},
    {T::NotEnoughDiskSpace,
     "No hay suficiente espacio en la unidad. Libera al menos __REQUIRED_SPACE__ MB y vuelve a intentarlo"},
};

// A short first line and its explanation share one string, parted by the line break escape, also
// where the row is a single literal. In IncorrectPath "Kan deze map niet vinden" is the first line
// and the advice the second; without the escape both would run into one sentence.
const Entry kNlNl[] = {
    {T::AcceptEula, "Ik ga akkoord met de licentieovereenkomst"},
    {T::AlmostDone, "Bijna klaar. Alles wordt voorbereid"},
    {T::InstallerAlreadyRunning, "Het installatieprogramma voor bundel __PRODUCT_DISPLAY_NAME__ is al actief.\n"
                                 "Wacht tot het vorige installatieprogramma is voltooid"},
    {T::CloseProductToContinue, "Sluit __PRODUCT_DISPLAY_NAME__ om de installatie voort te zetten"},
    {T::Cancel, "Annuleren"},
    {T::NoConnection, "U moet verbonden zijn met internet om het programma te downloaden."},
    {T::Install, "Installeren"},
    {T::InstallationFolder, "Installatiemap:"},
    {T::InstallingPercent, "Bezig met installeren, even geduld (__PERCENT__% voltooid)"},
    {T::InstallingPleaseWait, "Bezig met installeren, even geduld…"},
    {T::CopyingFiles, "Bestanden worden gekopieerd, even geduld…"},
    {T::Welcome, "Welkom bij Korvel Software Installer"},
    {T::Version, "Versie __PRODUCT_VERSION__"},
    {T::LanguageName, "Nederlands"},
    {T::No, "Nee"},
    {T::Ok, "OK"},
    {T::PlatformRequired, "Dit product werkt helaas niet op uw pc.\n"
                          "Voor de installatie is een __PLATFORM__-bits versie van Windows vereist."},
    {T::TryAgain, "Opnieuw proberen"},
    {T::SelectFolder, "Map selecteren"},
    {T::SelectLanguage, "Selecteer een taal:"},
    {T::InstallationSettings, "Installatie-instellingen"},
    {T::Skip, "Overslaan"},
    {T::CancelInstallationQuestion, "Installatie annuleren?"},
    {T::UnknownError, "Er is iets misgegaan\nProbeer het opnieuw of neem contact op met ons Supportcentrum."},
    {T::InstallerPreparationCancelled,
     "Installatie geannuleerd\nU hebt de installatie gestopt, maar u kunt deze op elk moment opnieuw starten."},
    {T::InstallerRetryCancelled,
     "Installatie geannuleerd\nU hebt de installatie gestopt, maar u kunt deze op elk moment opnieuw starten."},
    {T::ProgramIsRunning, "Installatie gepauzeerd\nSluit __RETRY_PRODUCT__ en probeer het opnieuw om door te gaan."},
    {T::ProductStartedOnUninstall,
     "Verwijderen gepauzeerd\nSluit __RETRY_PRODUCT__ en start het proces opnieuw om door te gaan."},
    {T::InstallerError, "Er is iets misgegaan\nProbeer het opnieuw of neem contact op met ons Supportcentrum."},
    {T::UninstallerError, "Er is iets misgegaan\nProbeer het opnieuw of neem contact op met ons Supportcentrum."},
    {T::IncorrectPath,
     "Kan deze map niet vinden\nControleer het pad, zorg dat u schrijfrechten hebt en probeer het opnieuw."},
    {T::Start, "Starten!"},
    {T::EulaOk, "OK"},
    {T::Back, "Terug"},
    {T::CancelInstallationQuestionAlt, "Installatie annuleren?"},
    {T::YesAlt, "Ja"},
    {T::PleaseWait, "Even geduld..."},
    {T::Yes, "Ja"},
    {T::Continue, "Doorgaan"},
    {T::NotEnoughDiskSpace,
     "Er is niet genoeg ruimte op het station. Maak ten minste __REQUIRED_SPACE__ MB vrij en probeer het opnieuw"},
};

// Turkish puts the percent sign first: 40 for __PERCENT__ reads "%40 tamamlandı". Code that fills
// the texts must replace just the placeholder and leave the sign beside it alone, on whichever
// side it stands. The nouns after the product placeholders, such as "uygulamasını", carry the case
// endings, so the name itself goes in unchanged.
const Entry kTrTr[] = {
    {T::AcceptEula, "Lisans sözleşmesini kabul ediyorum"},
    {T::AlmostDone, "Neredeyse bitti. Her şey hazırlanıyor"},
    {T::InstallerAlreadyRunning, "__PRODUCT_DISPLAY_NAME__ paketinin yükleyicisi zaten çalışıyor.\n"
                                 "Lütfen önceki yüklemenin tamamlanmasını bekleyin"},
    {T::CloseProductToContinue, "Yüklemeye devam etmek için __PRODUCT_DISPLAY_NAME__ uygulamasını kapatın"},
    {T::Cancel, "İptal"},
    {T::NoConnection, "Programı indirmek için İnternet'e bağlı olmanız gerekir."},
    {T::Install, "Yükle"},
    {T::InstallationFolder, "Yükleme klasörü:"},
    {T::InstallingPercent, "Yükleniyor, lütfen bekleyin (%__PERCENT__ tamamlandı)"},
    {T::InstallingPleaseWait, "Yükleniyor, lütfen bekleyin…"},
    {T::CopyingFiles, "Dosyalar kopyalanıyor, lütfen bekleyin…"},
    {T::Welcome, "Korvel Software Installer'a hoş geldiniz"},
    {T::Version, "Sürüm __PRODUCT_VERSION__"},
    {T::LanguageName, "Türkçe"},
    {T::No, "Hayır"},
    {T::Ok, "Tamam"},
    {T::PlatformRequired, "Üzgünüz, bu ürün bilgisayarınızda çalışmayacak.\n"
                          "Yükleme için Windows'un __PLATFORM__ bit sürümü gerekir."},
    {T::TryAgain, "Tekrar Dene"},
    {T::SelectFolder, "Klasör seçin"},
    {T::SelectLanguage, "Bir dil seçin:"},
    {T::InstallationSettings, "Yükleme ayarları"},
    {T::Skip, "Atla"},
    {T::CancelInstallationQuestion, "Yükleme iptal edilsin mi?"},
    {T::UnknownError, "Bir sorun oluştu\nLütfen tekrar deneyin veya Destek Merkezimizle iletişime geçin."},
    {T::InstallerPreparationCancelled,
     "Yükleme iptal edildi\nYüklemeyi durdurdunuz, ancak istediğiniz zaman yeniden başlatabilirsiniz."},
    {T::InstallerRetryCancelled,
     "Yükleme iptal edildi\nYüklemeyi durdurdunuz, ancak istediğiniz zaman yeniden başlatabilirsiniz."},
    {T::ProgramIsRunning,
     "Yükleme duraklatıldı\nDevam etmek için __RETRY_PRODUCT__ uygulamasını kapatıp tekrar deneyin."},
    {T::ProductStartedOnUninstall,
     "Kaldırma duraklatıldı\nDevam etmek için __RETRY_PRODUCT__ uygulamasını kapatıp işlemi yeniden başlatın."},
    {T::InstallerError, "Bir sorun oluştu\nLütfen tekrar deneyin veya Destek Merkezimizle iletişime geçin."},
    {T::UninstallerError, "Bir sorun oluştu\nLütfen tekrar deneyin veya Destek Merkezimizle iletişime geçin."},
    {T::IncorrectPath,
     "Bu klasör bulunamadı\nYolu kontrol edin, yazma izniniz olduğundan emin olun ve tekrar deneyin."},
    {T::Start, "Başla!"},
    {T::EulaOk, "Tamam"},
    {T::Back, "Geri"},
    {T::CancelInstallationQuestionAlt, "Yükleme iptal edilsin mi?"},
    {T::YesAlt, "Evet"},
    {T::PleaseWait, "Lütfen bekleyin..."},
    {T::Yes, "Evet"},
    {T::Continue, "Devam"},
    {T::NotEnoughDiskSpace, "Sürücüde yeterli alan yok. Lütfen en az __REQUIRED_SPACE__ MB yer açın ve tekrar deneyin"},
};

// GetLocalizedText needs the exact code: asked for "pt-PT" it finds no table and goes on to the
// default locale. The language part counts just in the choice of that default, so this table does
// serve a system that is set to "pt-PT".
const Entry kPtBr[] = {
    {T::AcceptEula, "Aceito o contrato de licença"},
    {T::AlmostDone, "Quase pronto. Preparando tudo"},
    {T::InstallerAlreadyRunning, "O instalador do pacote __PRODUCT_DISPLAY_NAME__ já está em execução.\n"
                                 "Aguarde a conclusão do instalador anterior"},
    {T::CloseProductToContinue, "Feche o __PRODUCT_DISPLAY_NAME__ para continuar a instalação"},
    {T::Cancel, "Cancelar"},
    {T::NoConnection, "Você precisa estar conectado à Internet para baixar o programa."},
    {T::Install, "Instalar"},
    {T::InstallationFolder, "Pasta de instalação:"},
    {T::InstallingPercent, "Instalando, aguarde (__PERCENT__% concluído)"},
    {T::InstallingPleaseWait, "Instalando, aguarde…"},
    {T::CopyingFiles, "Copiando arquivos, aguarde…"},
    {T::Welcome, "Bem-vindo ao Korvel Software Installer"},
    {T::Version, "Versão __PRODUCT_VERSION__"},
    {T::LanguageName, "Português Brasileiro"},
    {T::No, "Não"},
    {T::Ok, "OK"},
    {T::PlatformRequired, "Desculpe, este produto não funcionará no seu PC.\n"
                          "A instalação requer uma versão de __PLATFORM__ bits do Windows."},
    {T::TryAgain, "Tentar novamente"},
    {T::SelectFolder, "Selecionar pasta"},
    {T::SelectLanguage, "Selecione um idioma:"},
    {T::InstallationSettings, "Configurações de instalação"},
    {T::Skip, "Pular"},
    {T::CancelInstallationQuestion, "Cancelar a instalação?"},
    {T::UnknownError, "Algo deu errado\nTente novamente ou entre em contato com nossa Central de Suporte."},
    {T::InstallerPreparationCancelled,
     "Instalação cancelada\nVocê interrompeu a instalação, mas pode reiniciá-la a qualquer momento."},
    {T::InstallerRetryCancelled,
     "Instalação cancelada\nVocê interrompeu a instalação, mas pode reiniciá-la a qualquer momento."},
    {T::ProgramIsRunning, "Instalação pausada\nPara continuar, feche o __RETRY_PRODUCT__ e tente novamente."},
    {T::ProductStartedOnUninstall,
     "Desinstalação pausada\nPara continuar, feche o __RETRY_PRODUCT__ e reinicie o processo."},
    {T::InstallerError, "Algo deu errado\nTente novamente ou entre em contato com nossa Central de Suporte."},
    {T::UninstallerError, "Algo deu errado\nTente novamente ou entre em contato com nossa Central de Suporte."},
    {T::IncorrectPath, "Não foi possível encontrar esta pasta\n"
                       "Verifique o caminho, confirme se você tem permissão de gravação e tente novamente."},
    {T::Start, "Começar!"},
    {T::EulaOk, "OK"},
    {T::Back, "Voltar"},
    {T::CancelInstallationQuestionAlt, "Cancelar a instalação?"},
    {T::YesAlt, "Sim"},
    {T::PleaseWait, "Aguarde..."},
    {T::Yes, "Sim"},
    {T::Continue, "Continuar"},
    {T::NotEnoughDiskSpace,
     "Não há espaço suficiente na unidade. Libere pelo menos __REQUIRED_SPACE__ MB e tente novamente"},
};

// The code sorts before "zh-TW", so system locales such as "zh-HK" or "zh-Hant-TW" take this table
// as the default: their part before the first hyphen is "zh", and the search stops at the first
// code that starts with it. Colons, brackets and question marks are full-width characters here,
// while the placeholders must stay plain ASCII to be found.
const Entry kZhCn[] = {
    {T::AcceptEula, "我接受最终用户许可协议"},
    {T::AlmostDone, "即将完成。正在做最后的准备"},
    {T::InstallerAlreadyRunning, "捆绑包 __PRODUCT_DISPLAY_NAME__ 的安装程序已在运行。\n"
                                 "请等待上一个安装程序完成"},
    {T::CloseProductToContinue, "请关闭 __PRODUCT_DISPLAY_NAME__ 以继续安装"},
    {T::Cancel, "取消"},
    {T::NoConnection, "您需要连接到互联网才能下载该程序。"},
    {T::Install, "安装"},
    {T::InstallationFolder, "安装文件夹："},
    {T::InstallingPercent, "正在安装，请稍候（已完成 __PERCENT__%）"},
    {T::InstallingPleaseWait, "正在安装，请稍候…"},
    {T::CopyingFiles, "正在复制文件，请稍候…"},
    {T::Welcome, "欢迎使用 Korvel Software Installer"},
    {T::Version, "版本 __PRODUCT_VERSION__"},
    {T::LanguageName, "简体中文"},
    {T::No, "否"},
    {T::Ok, "确定"},
    {T::PlatformRequired, "抱歉，此产品无法在您的电脑上运行。\n"
                          "安装需要 __PLATFORM__ 位版本的 Windows。"},
    {T::TryAgain, "重试"},
    {T::SelectFolder, "选择文件夹"},
    {T::SelectLanguage, "选择语言："},
    {T::InstallationSettings, "安装设置"},
    {T::Skip, "跳过"},
    {T::CancelInstallationQuestion, "要取消安装吗？"},
    {T::UnknownError, "出现问题\n请重试或联系我们的支持中心。"},
    {T::InstallerPreparationCancelled, "安装已取消\n您已停止安装，但可以随时重新开始。"},
    {T::InstallerRetryCancelled, "安装已取消\n您已停止安装，但可以随时重新开始。"},
    {T::ProgramIsRunning, "安装已暂停\n要继续，请关闭 __RETRY_PRODUCT__ 并重试。"},
    {T::ProductStartedOnUninstall, "卸载已暂停\n要继续，请关闭 __RETRY_PRODUCT__ 并重新启动该过程。"},
    {T::InstallerError, "出现问题\n请重试或联系我们的支持中心。"},
    {T::UninstallerError, "出现问题\n请重试或联系我们的支持中心。"},
    {T::IncorrectPath, "找不到此文件夹\n请检查路径，确保您具有写入权限，然后重试。"},
    {T::Start, "开始！"},
    {T::EulaOk, "确定"},
    {T::Back, "返回"},
    {T::CancelInstallationQuestionAlt, "要取消安装吗？"},
    {T::YesAlt, "是"},
    {T::PleaseWait, "请稍候..."},
    {T::Yes, "是"},
    {T::Continue, "继续"},
    {T::NotEnoughDiskSpace, "驱动器空间不足。请至少释放 __REQUIRED_SPACE__ MB 空间，然后重试"},
};

// The object particle after a Korean noun depends on the noun's last sound, which is not known for
// a name that is put in later; "을(를)" gives both forms, so that any product name fits. Units
// follow the number without a space: 500 for __REQUIRED_SPACE__ reads "500MB", and 64 for
// __PLATFORM__ reads "64비트".
const Entry kKoKr[] = {
    {T::AcceptEula, "최종 사용자 라이선스 계약에 동의합니다"},
    {T::AlmostDone, "거의 완료되었습니다. 준비하는 중입니다"},
    {T::InstallerAlreadyRunning, "번들 __PRODUCT_DISPLAY_NAME__의 설치 프로그램이 이미 실행 중입니다.\n"
                                 "이전 설치가 완료될 때까지 기다려 주세요"},
    {T::CloseProductToContinue, "설치를 계속하려면 __PRODUCT_DISPLAY_NAME__을(를) 닫으세요"},
    {T::Cancel, "취소"},
    {T::NoConnection, "프로그램을 다운로드하려면 인터넷에 연결되어 있어야 합니다."},
    {T::Install, "설치"},
    {T::InstallationFolder, "설치 폴더:"},
    {T::InstallingPercent, "설치 중입니다. 잠시 기다려 주세요(__PERCENT__% 완료)"},
    {T::InstallingPleaseWait, "설치 중입니다. 잠시 기다려 주세요…"},
    {T::CopyingFiles, "파일을 복사하는 중입니다. 잠시 기다려 주세요…"},
    {T::Welcome, "Korvel Software Installer에 오신 것을 환영합니다"},
    {T::Version, "버전 __PRODUCT_VERSION__"},
    {T::LanguageName, "한국어"},
    {T::No, "아니요"},
    {T::Ok, "확인"},
    {T::PlatformRequired, "죄송합니다. 이 제품은 사용 중인 PC에서 작동하지 않습니다.\n"
                          "설치하려면 __PLATFORM__비트 버전의 Windows가 필요합니다."},
    {T::TryAgain, "다시 시도"},
    {T::SelectFolder, "폴더 선택"},
    {T::SelectLanguage, "언어 선택:"},
    {T::InstallationSettings, "설치 설정"},
    {T::Skip, "건너뛰기"},
    {T::CancelInstallationQuestion, "설치를 취소하시겠습니까?"},
    {T::UnknownError, "문제가 발생했습니다\n다시 시도하거나 고객 지원 센터에 문의하세요."},
    {T::InstallerPreparationCancelled, "설치가 취소되었습니다\n설치를 중지했지만 언제든지 다시 시작할 수 있습니다."},
    {T::InstallerRetryCancelled, "설치가 취소되었습니다\n설치를 중지했지만 언제든지 다시 시작할 수 있습니다."},
    {T::ProgramIsRunning, "설치가 일시 중지되었습니다\n계속하려면 __RETRY_PRODUCT__을(를) 닫고 다시 시도하세요."},
    {T::ProductStartedOnUninstall,
     "제거가 일시 중지되었습니다\n계속하려면 __RETRY_PRODUCT__을(를) 닫고 프로세스를 다시 시작하세요."},
    {T::InstallerError, "문제가 발생했습니다\n다시 시도하거나 고객 지원 센터에 문의하세요."},
    {T::UninstallerError, "문제가 발생했습니다\n다시 시도하거나 고객 지원 센터에 문의하세요."},
    {T::IncorrectPath, "이 폴더를 찾을 수 없습니다\n경로를 확인하고 쓰기 권한이 있는지 확인한 후 다시 시도하세요."},
    {T::Start, "시작!"},
    {T::EulaOk, "확인"},
    {T::Back, "뒤로"},
    {T::CancelInstallationQuestionAlt, "설치를 취소하시겠습니까?"},
    {T::YesAlt, "예"},
    {T::PleaseWait, "잠시 기다려 주세요..."},
    {T::Yes, "예"},
    {T::Continue, "계속"},
    {T::NotEnoughDiskSpace, "드라이브 공간이 부족합니다. 최소 __REQUIRED_SPACE__MB의 공간을 확보한 후 다시 시도하세요"},
};

// Becomes the default just for the exact system locale "zh-TW", in the first pass of
// ChooseDefaultLocale; a search by the language part "zh" stops at "zh-CN" before it gets here. As
// the user's locale it is found by its full code like the others. The wording differs from kZhCn
// in more than the characters (資料夾 against 文件夹), so neither table can be made from the other by
// converting characters.
const Entry kZhTw[] = {
    {T::AcceptEula, "我接受使用者授權合約"},
    {T::AlmostDone, "即將完成。正在做最後的準備"},
    {T::InstallerAlreadyRunning, "套件組合 __PRODUCT_DISPLAY_NAME__ 的安裝程式已在執行中。\n"
                                 "請等候前一個安裝程式完成"},
    {T::CloseProductToContinue, "請關閉 __PRODUCT_DISPLAY_NAME__ 以繼續安裝"},
    {T::Cancel, "取消"},
    {T::NoConnection, "您必須連線至網際網路才能下載此程式。"},
    {T::Install, "安裝"},
    {T::InstallationFolder, "安裝資料夾："},
    {T::InstallingPercent, "正在安裝，請稍候（已完成 __PERCENT__%）"},
    {T::InstallingPleaseWait, "正在安裝，請稍候…"},
    {T::CopyingFiles, "正在複製檔案，請稍候…"},
    {T::Welcome, "歡迎使用 Korvel Software Installer"},
    {T::Version, "版本 __PRODUCT_VERSION__"},
    {T::LanguageName, "繁體中文"},
    {T::No, "否"},
    {T::Ok, "確定"},
    {T::PlatformRequired, "很抱歉，此產品無法在您的電腦上執行。\n"
                          "安裝需要 __PLATFORM__ 位元版本的 Windows。"},
    {T::TryAgain, "重試"},
    {T::SelectFolder, "選取資料夾"},
    {T::SelectLanguage, "選取語言："},
    {T::InstallationSettings, "安裝設定"},
    {T::Skip, "略過"},
    {T::CancelInstallationQuestion, "要取消安裝嗎？"},
    {T::UnknownError, "發生錯誤\n請再試一次，或聯絡我們的支援中心。"},
    {T::InstallerPreparationCancelled, "安裝已取消\n您已停止安裝，但隨時可以重新開始。"},
    {T::InstallerRetryCancelled, "安裝已取消\n您已停止安裝，但隨時可以重新開始。"},
    {T::ProgramIsRunning, "安裝已暫停\n若要繼續，請關閉 __RETRY_PRODUCT__ 並再試一次。"},
    {T::ProductStartedOnUninstall, "解除安裝已暫停\n若要繼續，請關閉 __RETRY_PRODUCT__ 並重新啟動此程序。"},
    {T::InstallerError, "發生錯誤\n請再試一次，或聯絡我們的支援中心。"},
    {T::UninstallerError, "發生錯誤\n請再試一次，或聯絡我們的支援中心。"},
    {T::IncorrectPath, "找不到此資料夾\n請檢查路徑，確認您具有寫入權限，然後再試一次。"},
    {T::Start, "開始！"},
    {T::EulaOk, "確定"},
    {T::Back, "返回"},
    {T::CancelInstallationQuestionAlt, "要取消安裝嗎？"},
    {T::YesAlt, "是"},
    {T::PleaseWait, "請稍候..."},
    {T::Yes, "是"},
    {T::Continue, "繼續"},
    {T::NotEnoughDiskSpace, "磁碟機空間不足。請至少釋放 __REQUIRED_SPACE__ MB 的空間，然後再試一次"},
};

// Takes the table as a reference to an array, so that the compiler deduces the number of rows N
// and a new row needs no other change; a plain pointer would lose the length that the loop needs.
// The map owns copies of the texts. An id without a row is simply absent, which FindText later
// reports as nullptr.
template <std::size_t N>
Texts MakeTexts(const Entry (&entries)[N])
{
    Texts texts;
    for (const Entry& entry : entries) {
        texts.emplace(entry.id, entry.text); // an id given twice keeps its first text
    }
    return texts;
}

// Files the locale tables under their codes. The order of the calls has no effect, because the map
// sorts by code: de-DE, en-US, es-ES and so on up to zh-TW. That order shows in GetLocales and
// decides between codes of one language in ChooseDefaultLocale. A new locale needs its table and a
// line here, and it can move a default: "pt-AO" would sort before "pt-BR" and become what "pt-PT"
// finds.
std::map<std::string, Texts> BuildDictionary()
{
    std::map<std::string, Texts> dictionary;
    // This entry must stay: "en-US" is the fixed last resort of ChooseDefaultLocale and
    // ComputeDefaultLocale, and neither checks that the dictionary has it. Without it a default of
    // "en-US" would find no table, and a text missing in the asked locale would come out empty.
    dictionary.emplace("en-US", MakeTexts(kEnUs));
    dictionary.emplace("ru-RU", MakeTexts(kRuRu));
    dictionary.emplace("de-DE", MakeTexts(kDeDe));
    dictionary.emplace("fr-FR", MakeTexts(kFrFr));
    dictionary.emplace("pl-PL", MakeTexts(kPlPl));
    dictionary.emplace("ja-JP", MakeTexts(kJaJp));
    // This table has one id fewer than kEnUs, which needs no special case: FindText gives nullptr
    // for the absent id and GetLocalizedText goes on to the default locale.
    dictionary.emplace("it-IT", MakeTexts(kItIt));
    dictionary.emplace("es-ES", MakeTexts(kEsEs));
    dictionary.emplace("nl-NL", MakeTexts(kNlNl));
    dictionary.emplace("tr-TR", MakeTexts(kTrTr));
    dictionary.emplace("pt-BR", MakeTexts(kPtBr));
    dictionary.emplace("zh-CN", MakeTexts(kZhCn));
    dictionary.emplace("ko-KR", MakeTexts(kKoKr));
    dictionary.emplace("zh-TW", MakeTexts(kZhTw));
    return dictionary;
}

// Built before main and only read afterwards, so every thread may use them.
const std::map<std::string, Texts> g_dictionary = BuildDictionary();

// Links the states that have a text of their own to its id. Keys and values share their names but
// belong to two enums, and nothing here ties their numbers together, so the pairs are spelled out.
// Success is left out because ProcessStateToText answers it before it searches, and a state that
// is absent here is shown as UnknownError.
const std::map<ProcessState, TranslaterText> g_processState2text = {
    {ProcessState::UnknownError, T::UnknownError},
    {ProcessState::InstallerPreparationCancelled, T::InstallerPreparationCancelled},
    {ProcessState::InstallerRetryCancelled, T::InstallerRetryCancelled},
    {ProcessState::ProgramIsRunning, T::ProgramIsRunning},
    {ProcessState::ProductStartedOnUninstall, T::ProductStartedOnUninstall},
    {ProcessState::InstallerError, T::InstallerError},
    {ProcessState::UninstallerError, T::UninstallerError},
    {ProcessState::IncorrectPath, T::IncorrectPath},
};

// The non-empty text of the id in the locale, or nullptr.
const std::string* FindText(TranslaterText id, const std::string& locale)
{
    // Compared byte for byte: "de", "de-AT" and "DE-de" find no table although "de-DE" exists, and
    // neither does the empty string that CurrentLocale gives while no locale is set.
    const auto texts = g_dictionary.find(locale);
    if (texts == g_dictionary.end()) {
        return nullptr;
    }
    const auto text = texts->second.find(id);
    // An empty text counts as missing, so a row left blank falls back to the default locale like
    // an absent one. The end test must come first, as the end iterator may not be read.
    if (text == texts->second.end() || text->second.empty()) {
        return nullptr;
    }
    // Points into g_dictionary, which does not change and lives until the program exits, so the
    // pointer stays valid and the caller has nothing to free.
    return &text->second;
}

} // namespace

namespace Translater {

namespace Detail {

// Picks a locale in three steps: a code equal to the system's, then the first code that starts
// with the system's language part, then "en-US". "fr-CA" fails the first step, is cut to "fr" and
// finds "fr-FR"; "sv-SE" is cut to "sv", finds nothing and ends at "en-US". Case counts, so
// "FR-fr" ends at "en-US" too. The result is a key of g_dictionary in each case.
std::string ChooseDefaultLocale(const std::string& systemLocale)
{
    // The missing hyphen would lead to the same answer further down; leaving here saves building
    // the list.
    if (systemLocale.empty()) {
        return "en-US";
    }
    // The codes come in the map's sorted order, and the second loop depends on that when several
    // codes share a language.
    const std::vector<std::string> locales = GetLocales();
    // The full match must be tried before the language match: for "zh-TW" the language part "zh"
    // would stop at "zh-CN", which sorts first.
    for (const std::string& code : locales) {
        if (code == systemLocale) {
            return code;
        }
    }
    // The first hyphen decides, so "zh-Hant-TW" is cut to "zh". A code with another separator,
    // such as "pt_BR", has no hyphen and ends at "en-US".
    const auto hyphen = systemLocale.find('-');
    if (hyphen == std::string::npos) {
        return "en-US";
    }
    // Only the language part counts: "pt-PT" finds "pt-BR", "-x" finds the first code.
    const std::string language = systemLocale.substr(0, hyphen);
    for (const std::string& code : locales) {
        // rfind with position 0 can match at the start of the code and nowhere else, which makes
        // this a prefix test. The language is compared without its hyphen, so a shorter part
        // matches as well: "p" would find "pl-PL".
        if (code.rfind(language, 0) == 0) {
            return code;
        }
    }
    return "en-US";
}

// Hands out the map itself and not a copy. It is const, so callers can read the texts but not
// change them, and the reference stays valid until the static objects are destroyed. The map is
// filled during this source's own start-up, so initializers of globals in other sources must not
// count on its contents.
const std::map<std::string, Texts>& Dictionary()
{
    return g_dictionary;
}

// Takes the system query as a function and calls it inside the try block, so that an exception
// from the query ends in "en-US" just like one from the choice. Were the finished locale passed
// instead, the query would throw in the caller, out of reach of this catch. An empty std::function
// throws std::bad_function_call, which is caught here as well.
std::string ComputeDefaultLocale(const std::function<std::string()>& systemLocale)
{
    try {
        return ChooseDefaultLocale(systemLocale());
    } catch (const std::exception& e) {
        // Exceptions not derived from std::exception are not caught: they pass through
        // GetDefaultLocale, whose static then stays unset and is computed again at the next call.
        std::cout << "defaultLocale initialization exception: " << e.what() << std::endl;
        return "en-US";
    }
}

} // namespace Detail

// Searches two tables at most. With the locale "it-IT" and the default "de-DE", PleaseWait is
// absent from the Italian table and comes back as "Bitte warten...". A locale without a table is
// no error and leads straight on to the default. Placeholders are returned as they stand, so the
// caller must still have them filled in.
std::string GetLocalizedText(TranslaterText id, const std::string& locale)
{
    // No table has a row for NoText, so the searches would end empty too. Leaving here saves them,
    // and with them a first query of the system's language.
    if (id == TranslaterText::NoText) {
        return {};
    }
    if (const std::string* text = FindText(id, locale)) {
        return *text;
    }
    // The default locale is asked for after the first search has failed, so the system is not
    // queried as long as the asked locale has the text. When both locales are the same, this
    // repeats the search with the same result.
    if (const std::string* text = FindText(id, GetDefaultLocale())) {
        return *text;
    }
    // Neither table has the text. EnterPassword asked for in "fr-FR" with the default "en-US" ends
    // here, as kDeDe alone has a row for it. The caller gets an empty string, without an exception
    // or a log line.
    return {};
}

// While no locale is set, CurrentLocale gives an empty string that matches no table, and the texts
// come from the default locale. The setting is read strictly: a value under Settings::Locale that
// is not a std::string makes this call throw std::bad_any_cast.
std::string GetText(TranslaterText id)
{
    // Read on every call so the texts follow the user's choice of language at once.
    return GetLocalizedText(id, Settings::CurrentLocale());
}

// Lists the codes in the sorted order of the map, from "de-DE" to "zh-TW", and so in the same
// order at every call. ChooseDefaultLocale relies on this. The list is built anew for each caller,
// who may reorder or change it without touching the dictionary.
std::vector<std::string> GetLocales()
{
    std::vector<std::string> locales;
    // The number of codes is known, so one allocation is enough.
    locales.reserve(g_dictionary.size());
    for (const auto& entry : g_dictionary) {
        locales.push_back(entry.first);
    }
    return locales;
}

// The answer is fixed by the first call that succeeds: a later change of the system language has
// no effect until the program is started again. It does not depend on Settings::Locale, the user's
// choice, which GetText tries before it. Nothing that runs while the static is computed may call
// this function, since entering the initialization a second time on one thread is undefined;
// ChooseDefaultLocale keeps to that by ending in a fixed "en-US".
const std::string& GetDefaultLocale()
{
    // A function-local static: computed once, other threads wait for it meanwhile.
    static const std::string defaultLocale = Detail::ComputeDefaultLocale(&GetSystemUiLocale);
    // The reference outlives the call, as the static lives until the program exits.
    return defaultLocale;
}

// Gives the text's id and not its wording, so the caller can look it up in whatever locale is
// current when it is shown. Success gives NoText, for which GetLocalizedText returns an empty
// string; ProgramIsRunning gives a text that still holds __RETRY_PRODUCT__.
TranslaterText ProcessStateToText(IProcessExecutorObserver::ProcessState state)
{
    // Has to come before the search: Success has no entry in the map, and the rule for absent
    // states below would turn it into an error message.
    if (state == ProcessState::Success) {
        return T::NoText;
    }
    const auto entry = g_processState2text.find(state);
    // A state without an entry, for instance one newly added to the enum, is shown as an unknown
    // error, in English "Something went wrong" and the advice to try again. The compiler does not
    // point out the gap, so a new state with a text of its own must be added to
    // g_processState2text by hand.
    return entry == g_processState2text.end() ? T::UnknownError : entry->second;
}

} // namespace Translater
} // namespace Korvel
