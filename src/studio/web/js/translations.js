// Spanish and Mandarin versions of the texts that the parts catalogue writes as
// Portuguese/English pairs, keyed by the English text. Texts built from numbers are not
// here on purpose: they show in English in those two languages.
export const MORE_LANGUAGES = {
  // Part titles.
  Overview: { es: "Visión general", zh: "总览" },
  "Key and action": { es: "Tecla y mecánica", zh: "琴键与击弦机" },
  Hammer: { es: "Martillo", zh: "琴槌" },
  "Strike point": { es: "Punto de golpe", zh: "击弦点" },
  String: { es: "Cuerda", zh: "琴弦" },
  Unison: { es: "Unísono", zh: "同度弦组" },
  Dampers: { es: "Apagadores", zh: "制音器" },
  "Pedals and resonance": { es: "Pedales y resonancia", zh: "踏板与共鸣" },
  "Bridge and soundboard": { es: "Puente y tabla armónica", zh: "琴马与音板" },
  Room: { es: "Sala", zh: "房间" },

  // Control labels.
  "Master level": { es: "Nivel general", zh: "总音量" },
  "Limiter threshold": { es: "Umbral del limitador", zh: "限幅阈值" },
  "Phantom partials": { es: "Parciales fantasma", zh: "幻影分音" },
  "Duplex (beyond the bridge)": { es: "Dúplex (más allá del puente)", zh: "双工段（琴马之外）" },
  "Velocity curve": { es: "Curva de velocidad", zh: "力度曲线" },
  "Action noise": { es: "Ruido de la mecánica", zh: "击弦机噪声" },
  "Felt stiffness": { es: "Rigidez del fieltro", zh: "毛毡硬度" },
  "Felt exponent": { es: "Exponente del fieltro", zh: "毛毡指数" },
  Mass: { es: "Masa", zh: "质量" },
  "String impedance": { es: "Impedancia de la cuerda", zh: "琴弦阻抗" },
  "Felt hysteresis": { es: "Histéresis del fieltro", zh: "毛毡迟滞" },
  Inharmonicity: { es: "Inarmonicidad", zh: "非谐性" },
  "Sustain (loop)": { es: "Sustain (lazo)", zh: "延音（环路）" },
  Loss: { es: "Pérdida", zh: "损耗" },
  "Loop filter": { es: "Filtro de lazo", zh: "环路滤波器" },
  Detune: { es: "Desafinación", zh: "失谐" },
  "Damper strength": { es: "Fuerza del apagador", zh: "制音力度" },
  "Local coupling": { es: "Acoplamiento local", zh: "局部耦合" },
  "Global coupling": { es: "Acoplamiento global", zh: "全局耦合" },
  "Soundboard mix": { es: "Mezcla de la tabla", zh: "音板混合" },
  "Bridge load": { es: "Carga del puente", zh: "琴马负载" },
  "Room mix": { es: "Mezcla de la sala", zh: "房间混合" },
  Size: { es: "Tamaño", zh: "大小" },
  "Bass T₆₀": { es: "T₆₀ de graves", zh: "低音 T₆₀" },
  "Treble T₆₀": { es: "T₆₀ de agudos", zh: "高音 T₆₀" },
  "Pre-delay (ms)": { es: "Predelay (ms)", zh: "预延迟（毫秒）" },
};
