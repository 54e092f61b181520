// The text of Tessivo's change log.
#include "app/changelog.h"

namespace tessivo::app {

namespace {

// Keeps the whole change log as one Markdown text built into the program and hands it out as a
// view, with no file to read at run time. The raw literal ends only at the closing parenthesis
// followed by md and a quote, so quotes, ampersands and parentheses in the entries need no
// escaping. Line breaks and indents are part of the text, and the title starts right after the
// opening parenthesis so that no blank line comes first. Versions run from newest to oldest, so a
// new one goes directly below the title.
constexpr std::string_view text = R"md(# Tessivo — Changelog

## 2026.9.1

### Novità
- Wall view a pagine: griglia di stream dal vivo con colonne e righe
  scelte nelle impostazioni, un player per riquadro.
- Vista a schermo intero per la camera aperta e per ogni riquadro del wall.
- Pannello PTZ con pad direzionale a pressione continua, Stop PTZ,
  elenco dei preset, salvataggio e richiamo di una posizione.
- Ricerca delle camere sulla rete con WS-Discovery e aggiunta diretta
  di una camera trovata, con l'indirizzo che ha annunciato.
- Registrazione in Matroska senza ricodifica (H.264 e H.265) e snapshot
  JPEG nella cartella registrazioni.

### Miglioramenti
- Le richieste ONVIF non bloccano mai la finestra: ogni operazione
  lunga gira in un processo di fondo.
- La registrazione in corso viene chiusa correttamente quando si cambia
  camera, si preme Stop o si chiude la finestra.
- Il file dell'elenco camere è leggibile solo dal proprietario,
  perché contiene le password delle camere.
- Un salvataggio non riuscito dell'elenco camere viene segnalato.

### Correzioni
- Nomi di camera con caratteri come "&" o "<" vengono mostrati
  così come sono scritti.
- Due registrazioni o snapshot nello stesso secondo non si
  sovrascrivono più: il secondo file riceve il suffisso "-2".

### Note
- Le impostazioni non hanno un pulsante "Applica": ogni modifica viene
  salvata subito e vale dal prossimo uso (nuovo stream, nuova ricerca,
  prossima apertura del wall). Senza lo schema GSettings la pagina
  mostra i valori predefiniti e la cartella registrazioni resta quella
  predefinita, dentro la cartella Video dell'utente.

## 2026.9.0-rc.2

### Novità
- Pagina delle impostazioni: trasporto RTSP predefinito, timeout della
  ricerca, cartella registrazioni e dimensioni del wall.
- Finestra "Informazioni su Tessivo".

### Correzioni
- Le dimensioni della finestra vengono ricordate tra un avvio e l'altro.
- Un valore delle impostazioni fuori intervallo non blocca più il wall.

## 2026.9.0-rc.1

### Novità
- Prima versione di prova: elenco camere, pagina di dettaglio con
  informazioni sul dispositivo, profili media e indirizzo dello stream.
- Riproduzione RTSP su TCP o UDP con ritorno automatico a TCP.
- Comandi da terminale: probe, info, meta e resolve.

### Note
- Le camere si aggiungono per host e porta ONVIF oppure dalla ricerca
  sulla rete; l'elenco è salvato in cameras.json.
- Senza lo schema GSettings installato Tessivo usa i valori
  predefiniti e non salva le impostazioni.
)md";

} // namespace

// Copies nothing: the view points at a constant that lives as long as the program, so callers may
// keep it and have nothing to free.
std::string_view changelog_text()
{
    // The size counts bytes, not letters: in UTF-8 an "è" counts as two.
    return text;
}

} // namespace tessivo::app
