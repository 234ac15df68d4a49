// The page's languages: the starting language, the four key tables, lookups, pairs and
// numbers in each locale.
import assert from "node:assert/strict";
import { afterEach, describe, test } from "node:test";

import {
  LANGUAGES,
  LANGUAGE_STORAGE_KEY,
  TABLES,
  L,
  currentLanguage,
  formatNumber,
  initialLanguage,
  say,
  setLanguage,
  t,
} from "../../../src/studio/web/js/i18n.js";

// The keys every table must have, no more and no fewer.
const KEYS = `modeTitle modeTuning modeLive modeTuningTitle roomControls roomMix roomSize roomReverb unison
minorSecond majorSecond minorThird majorThird perfectFourth tritone perfectFifth minorSixth majorSixth
minorSeventh majorSeventh title preset studyKey prevKey nextKey velocity play language theme save load path
undo redo parts details partsHint views viewOverview viewTop viewAction lid labels lidClosed lidHalf lidOpen
lidOff motionNote listen tryIt equation eqHint controls charts scope sString sKey sSelection sKeyboard
fileValue decayLock keyboard keyMap mapNone mapOrigin mapB mapDetune measured estimated engineDefault
analysis spectrum spectrogram envelopes waveform rendering renderFailed rendered refresh pedals sustain
sostenuto soft connected disconnected saved loaded refused octave mode modes frequency decay gain noDamper
strings computerKeys quality qualityTitle qualityAutomatic qualityFull qualityBalanced qualityLight
playModeTitle playModeHint`.split(/\s+/);

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    getItem: (key) => (map.has(key) ? map.get(key) : null),
    setItem: (key, value) => map.set(key, String(value)),
    map,
  };
}

const brokenStorage = {
  getItem() {
    throw new Error("storage is off");
  },
  setItem() {
    throw new Error("storage is off");
  },
};

afterEach(() => setLanguage("en", memoryStorage()));

describe("key tables", () => {
  test("all four languages have exactly the 105 keys, each a non-empty text", () => {
    assert.equal(KEYS.length, 105);
    assert.deepEqual(Object.keys(TABLES).sort(), [...LANGUAGES].sort());
    for (const language of LANGUAGES) {
      assert.deepEqual(Object.keys(TABLES[language]).sort(), [...KEYS].sort(), language);
      for (const key of KEYS) assert.ok(TABLES[language][key].trim().length > 0, `${language}.${key}`);
    }
  });

  test("the fixed texts read as the page's own words in each language", () => {
    const rows = [
      ["connected", { pt: "conectado", en: "connected", es: "conectado", zh: "已连接" }],
      ["disconnected", { pt: "desconectado, tentando de novo…", en: "disconnected, retrying…", es: "desconectado, reintentando…", zh: "已断开，正在重试…" }],
      ["modeLive", { pt: "Ao vivo", en: "Live", es: "En vivo", zh: "现场" }],
      ["qualityFull", { pt: "Completo (88 vozes)", en: "Full (88 voices)", es: "Completa (88 voces)", zh: "完整（88 个声部）" }],
      ["title", { pt: "Velmora", en: "Velmora", es: "Velmora", zh: "Velmora" }],
    ];
    for (const [key, texts] of rows) {
      for (const language of LANGUAGES) {
        setLanguage(language, memoryStorage());
        assert.equal(t(key), texts[language], `${language}.${key}`);
      }
    }
  });

  test("a key missing from the table fails loudly", () => {
    assert.throws(() => t("nothing"), { message: 'missing text for "nothing"' });
  });
});

describe("starting language", () => {
  const cases = [
    ["stored choice wins over the browser", { [LANGUAGE_STORAGE_KEY]: "zh" }, "pt-BR", "zh"],
    ["Mexican Spanish browser starts in Spanish", {}, "es-MX", "es"],
    ["Brazilian browser starts in Portuguese", {}, "pt-BR", "pt"],
    ["French browser starts in English", {}, "fr-FR", "en"],
    ["an unknown stored value falls through to the browser", { [LANGUAGE_STORAGE_KEY]: "de" }, "zh-CN", "zh"],
    ["nothing known gives English", {}, undefined, "en"],
  ];
  for (const [name, stored, browser, expected] of cases) {
    test(name, () => assert.equal(initialLanguage(memoryStorage(stored), browser), expected));
  }

  test("a storage failure only warns and falls through to the browser", (t_) => {
    const warn = t_.mock.method(console, "warn", () => {});
    assert.equal(initialLanguage(brokenStorage, "es-AR"), "es");
    assert.equal(warn.mock.calls[0].arguments[0], "language preference unavailable");
  });
});

describe("setLanguage", () => {
  test("stores the choice; an unknown code becomes English", () => {
    const storage = memoryStorage();
    assert.equal(setLanguage("es", storage), "es");
    assert.equal(storage.map.get(LANGUAGE_STORAGE_KEY), "es");
    assert.equal(setLanguage("klingon", storage), "en");
    assert.equal(currentLanguage(), "en");
    assert.equal(storage.map.get(LANGUAGE_STORAGE_KEY), "en");
  });

  test("a storage failure keeps the language and only warns", (t_) => {
    const warn = t_.mock.method(console, "warn", () => {});
    assert.equal(setLanguage("pt", brokenStorage), "pt");
    assert.equal(t("save"), "Salvar");
    assert.equal(warn.mock.calls[0].arguments[0], "language preference not saved");
  });
});

describe("pairs", () => {
  test("a pair speaks the current language, else the extra table, else English", () => {
    const title = L("Martelo", "Hammer");
    const numbered = L("Batimento 1,5 Hz", "Beat 1.5 Hz");
    const full = L("um", "one", "uno", "一");
    const expected = {
      pt: ["Martelo", "Batimento 1,5 Hz", "um"],
      en: ["Hammer", "Beat 1.5 Hz", "one"],
      es: ["Martillo", "Beat 1.5 Hz", "uno"],
      zh: ["琴槌", "Beat 1.5 Hz", "一"],
    };
    for (const language of LANGUAGES) {
      setLanguage(language, memoryStorage());
      assert.deepEqual([say(title), say(numbered), say(full)], expected[language], language);
    }
  });
});

describe("formatNumber", () => {
  const cases = [
    ["pt", 0.5, 3, "0,5"],
    ["en", 0.5, 3, "0.5"],
    ["pt", 0, 3, "0"],
    ["en", -0, 3, "0"],
    ["en", 123456, 3, "1.23e+5"],
    ["pt", 123456, 3, "1,23e+5"],
    ["en", -0.0001234, 3, "-1.23e-4"],
    ["en", 0.001, 3, "0.001"],
    ["en", 1234.5678, 3, "1,235"],
    ["pt", 1234.5678, 3, "1.235"],
    ["es", 12345.678, 3, "12.350"],
    ["zh", 1234.5678, 3, "1,235"],
    ["en", 3.14159, 1, "3.1"],
    ["en", Number.NaN, 3, "—"],
    ["pt", Number.POSITIVE_INFINITY, 3, "—"],
    ["en", null, 3, "—"],
  ];
  for (const [language, value, digits, expected] of cases) {
    test(`${language} ${value} with ${digits} digits`, () => {
      setLanguage(language, memoryStorage());
      assert.equal(formatNumber(value, digits), expected);
    });
  }
});
