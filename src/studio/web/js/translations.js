// Spanish and Mandarin versions of the texts that the parts catalogue and its charts
// write as Portuguese/English pairs, keyed by the English text. Texts built from numbers are not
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
  // Part texts: what each part is, what to listen for, what to try, and notes.
  "What you hear is everything added up: the hammer shapes the strike, the string sets the frequencies, the strike point removes some partials, the unison adds motion and the soundboard adds colour.":
    {
      es: "Lo que oyes es todo sumado: el martillo da forma al golpe, la cuerda fija las frecuencias, el punto de golpe quita algunos parciales, el unísono añade movimiento y la tabla armónica añade color.",
      zh: "你听到的是所有部分的叠加：琴槌塑造击弦，琴弦决定频率，击弦点去掉一些分音，同度弦组带来律动，音板带来音色。",
    },
  "The whole-instrument settings live here: level, limiter, phantom partials and duplex.": {
    es: "Aquí están los ajustes de todo el instrumento: nivel, limitador, parciales fantasma y dúplex.",
    zh: "整件乐器的设置都在这里：音量、限幅器、幻影分音和双工段。",
  },
  "Click each term of the equation to open the part it comes from.": {
    es: "Haz clic en cada término de la ecuación para abrir la parte de la que viene.",
    zh: "点击方程中的每一项，打开它所来自的部件。",
  },
  "The key is a lever that throws the hammer. At the strike it is already flying free, so only its arrival speed matters.":
    {
      es: "La tecla es una palanca que lanza el martillo. En el golpe ya vuela libre, así que solo importa la velocidad con que llega.",
      zh: "琴键是一根把琴槌抛出去的杠杆。击弦时琴槌已经自由飞行，所以只有它到达时的速度才重要。",
    },
  "The curve decides how touch becomes speed. Action noise is the key knocking the keybed.": {
    es: "La curva decide cómo el toque se convierte en velocidad. El ruido de la mecánica es la tecla golpeando el fondo del teclado.",
    zh: "曲线决定触键如何变成速度。击弦机噪声是琴键撞到键床的声音。",
  },
  "Play C4 at velocity 20, 64 and 110 and watch the brightness change in the spectrum.": {
    es: "Toca C4 con velocidad 20, 64 y 110 y mira cómo cambia el brillo en el espectro.",
    zh: "以力度 20、64 和 110 弹奏 C4，观察频谱中明亮度的变化。",
  },
  "A wooden block covered in felt. The felt is soft at first and stiffens as it is crushed, like a tennis ball. Playing harder crushes it more: the contact gets shorter and the tone brighter.":
    {
      es: "Un bloque de madera cubierto de fieltro. El fieltro es blando al principio y se endurece al aplastarse, como una pelota de tenis. Tocar más fuerte lo aplasta más: el contacto se acorta y el sonido se vuelve más brillante.",
      zh: "一块包着毛毡的木块。毛毡起初很软，被压缩时逐渐变硬，就像网球一样。弹得越重压得越深：接触时间变短，音色更明亮。",
    },
  "More stiffness or a higher exponent: a harder attack. More mass: a longer contact and a darker tone.": {
    es: "Más rigidez o un exponente mayor: un ataque más duro. Más masa: un contacto más largo y un sonido más oscuro.",
    zh: "更硬或指数更高：起音更硬。质量更大：接触更长，音色更暗。",
  },
  "Raise p and play loud and soft: the brightness gap between them widens.": {
    es: "Sube p y toca fuerte y suave: la diferencia de brillo entre ambos crece.",
    zh: "提高 p，分别弹强和弹弱：两者之间的明亮度差距会变大。",
  },
  "The hammer strikes near the end of the string, about 1/8 of its length. Striking a partial’s node removes that partial, like pushing a swing at its pivot.":
    {
      es: "El martillo golpea cerca del extremo de la cuerda, a cerca de 1/8 de su longitud. Golpear en el nodo de un parcial lo elimina, como empujar un columpio por su eje.",
      zh: "琴槌击在靠近琴弦末端、约为弦长 1/8 的位置。击在某个分音的节点上会消去这个分音，就像在支点处推秋千一样。",
    },
  "Near 1/8 the eighth partial vanishes. Towards the middle the tone turns hollow.": {
    es: "Cerca de 1/8 desaparece el octavo parcial. Hacia el centro el sonido se vuelve hueco.",
    zh: "接近 1/8 时第八分音消失。越往中间，音色越空洞。",
  },
  "Set β to 0.125: the 8th partial drops in the chart and the hammer moves in 3D.": {
    es: "Pon β en 0,125: el 8.º parcial cae en el gráfico y el martillo se mueve en 3D.",
    zh: "把 β 设为 0.125：图中第 8 分音下降，三维视图中的琴槌随之移动。",
  },
  "The string vibrates in several modes at once: whole, in halves, in thirds. Steel is slightly stiff, like a thin ruler, and that pushes the upper partials sharp.":
    {
      es: "La cuerda vibra en varios modos a la vez: entera, en mitades, en tercios. El acero es algo rígido, como una regla fina, y eso desplaza los parciales altos hacia arriba.",
      zh: "琴弦同时以多种模式振动：整体、二等分、三等分。钢弦略有刚性，像一把薄尺，这会让高次分音偏高。",
    },
  "More B: a more metallic, bell-like tone. Each partial’s decay comes from the calibration against a measured concert grand.":
    {
      es: "Más B: un sonido más metálico, de campana. La caída de cada parcial viene de la calibración con un piano de cola de concierto medido.",
      zh: "B 越大：音色越有金属感，像钟声。每个分音的衰减来自对一台实测音乐会三角钢琴的校准。",
    },
  "Raise B and watch the partials climb in the inharmonicity chart.": {
    es: "Sube B y mira cómo suben los parciales en el gráfico de inarmonicidad.",
    zh: "提高 B，观察非谐性图中的分音向上攀升。",
  },
  "The engine is a waveguide and sets B directly. Length, tension and diameter are drawn, but are not parameters yet.": {
    es: "El motor es una guía de ondas y fija B directamente. Longitud, tensión y diámetro se dibujan, pero aún no son parámetros.",
    zh: "引擎是波导模型，直接设定 B。长度、张力和直径只是画出来，还不是参数。",
  },
  "In the middle and treble each key has 3 strings; in the bass, 2 or 1. They are never exactly in tune, and that small difference makes the tone shimmer and decay in two stages.":
    {
      es: "En el centro y en los agudos cada tecla tiene 3 cuerdas; en los graves, 2 o 1. Nunca están exactamente afinadas, y esa pequeña diferencia hace que el sonido brille y decaiga en dos etapas.",
      zh: "中音区和高音区每个琴键有 3 根弦，低音区有 2 根或 1 根。它们从来不会完全同音，这点微小的差别让音色闪烁，并分两个阶段衰减。",
    },
  "Zero cents: a static tone. One or two cents: the tone comes alive.": {
    es: "Cero cents: un sonido estático. Uno o dos cents: el sonido cobra vida.",
    zh: "零音分：声音呆板。一两个音分：声音活了起来。",
  },
  "Set the strings’ detune to zero, play, then go back to 1 cent.": {
    es: "Pon a cero la desafinación de las cuerdas, toca y vuelve luego a 1 cent.",
    zh: "把各弦的失谐设为零，弹奏，然后再改回 1 音分。",
  },
  "Felt pads resting on the strings. When the key comes up they drop and stop the vibration. On a real piano the top octave and a half has none: those notes die out on their own.":
    {
      es: "Almohadillas de fieltro apoyadas en las cuerdas. Cuando la tecla sube, caen y detienen la vibración. En un piano real la octava y media superior no tiene: esas notas se apagan solas.",
      zh: "压在琴弦上的毛毡垫。琴键抬起时它们落下，止住振动。真实钢琴最高的一个半八度没有制音器：那些音会自行消失。",
    },
  "Low strength: a tail after release. High: a clean stop.": {
    es: "Poca fuerza: una cola tras soltar. Mucha: un corte limpio.",
    zh: "力度低：松键后留有余音。力度高：干净利落地停止。",
  },
  "Play a short bass note at minimum strength and listen to the tail.": {
    es: "Toca una nota grave corta con la fuerza mínima y escucha la cola.",
    zh: "把力度调到最小，弹一个短促的低音，听它的余音。",
  },
  "The drawing follows a real piano, with no dampers at the top. The engine still damps all 88 keys.": {
    es: "El dibujo sigue un piano real, sin apagadores arriba. El motor sigue apagando las 88 teclas.",
    zh: "图示按真实钢琴绘制，高音区没有制音器。引擎仍然为全部 88 个键制音。",
  },
  "The right pedal lifts every damper and the other strings ring in sympathy. The middle one holds only the keys already down. The left one shifts the hammers.":
    {
      es: "El pedal derecho levanta todos los apagadores y las demás cuerdas suenan por simpatía. El del centro sostiene solo las teclas ya pulsadas. El izquierdo desplaza los martillos.",
      zh: "右踏板抬起所有制音器，其他琴弦随之共鸣。中踏板只保持已按下的琴键。左踏板移动琴槌。",
    },
  "With the pedal, a halo of strings answering around the note.": {
    es: "Con el pedal, un halo de cuerdas que responden alrededor de la nota.",
    zh: "踩下踏板，音的周围会有一圈琴弦回应。",
  },
  "With the pedal down, play C2 hard: the keys that share partials with it answer.": {
    es: "Con el pedal pisado, toca C2 fuerte: responden las teclas que comparten parciales con ella.",
    zh: "踩住踏板，用力弹 C2：与它共享分音的琴键会回应。",
  },
  "A string alone makes almost no sound: it is too thin to push air. The bridge carries the vibration to the soundboard, a spruce plate over a metre across, which pushes the air.":
    {
      es: "Una cuerda sola casi no suena: es demasiado fina para empujar el aire. El puente lleva la vibración a la tabla armónica, una placa de abeto de más de un metro, que empuja el aire.",
      zh: "单独一根琴弦几乎不发声：它太细，推不动空气。琴马把振动传到音板——一块宽逾一米的云杉板——由它推动空气。",
    },
  "More load: notes near the resonances die sooner. More mix: more wooden body.": {
    es: "Más carga: las notas cerca de las resonancias se apagan antes. Más mezcla: más cuerpo de madera.",
    zh: "负载越大：靠近共振的音消失得越快。混合越多：木质的共鸣越多。",
  },
  "Lower the mix and hear the tone turn dry, like a bare string.": {
    es: "Baja la mezcla y oye cómo el sonido se vuelve seco, como una cuerda desnuda.",
    zh: "降低混合，听音色变干，像一根光秃秃的弦。",
  },
  "A piano always plays somewhere. The room sends the sound back as reflections that arrive later and last longer in the bass than in the treble.":
    {
      es: "Un piano siempre suena en algún lugar. La sala devuelve el sonido como reflexiones que llegan después y duran más en los graves que en los agudos.",
      zh: "钢琴总是在某个空间里演奏。房间把声音以反射的形式送回来，这些反射来得更晚，在低音区比高音区持续得更久。",
    },
  "Bigger room: reflections further apart. Longer T₆₀: a longer tail.": {
    es: "Sala más grande: reflexiones más espaciadas. T₆₀ más largo: una cola más larga.",
    zh: "房间越大：反射间隔越远。T₆₀ 越长：余音越长。",
  },
  "Set the treble T₆₀ below the bass one and hear the room darken.": {
    es: "Pon el T₆₀ de agudos por debajo del de graves y oye cómo se oscurece la sala.",
    zh: "把高音 T₆₀ 设得低于低音 T₆₀，听房间变暗。",
  },

  // Equation terms and symbol tips.
  hammer: { es: "martillo", zh: "琴槌" },
  string: { es: "cuerda", zh: "琴弦" },
  board: { es: "tabla", zh: "音板" },
  "hammer speed at the strike, m/s": { es: "velocidad del martillo en el golpe, m/s", zh: "击弦时琴槌的速度，m/s" },
  "key velocity, 0 to 1 (MIDI ÷ 127)": { es: "velocidad de la tecla, de 0 a 1 (MIDI ÷ 127)", zh: "琴键力度，0 到 1（MIDI ÷ 127）" },
  "exponent of the velocity curve": { es: "exponente de la curva de velocidad", zh: "力度曲线的指数" },
  "felt force on the string, N": { es: "fuerza del fieltro sobre la cuerda, N", zh: "毛毡作用在琴弦上的力，N" },
  "felt stiffness": { es: "rigidez del fieltro", zh: "毛毡硬度" },
  "felt compression, m": { es: "compresión del fieltro, m", zh: "毛毡压缩量，m" },
  "felt exponent: how fast the felt stiffens": { es: "exponente del fieltro: cuán rápido se endurece", zh: "毛毡指数：毛毡变硬的快慢" },
  "hammer mass, kg": { es: "masa del martillo, kg", zh: "琴槌质量，kg" },
  "amplitude of partial n": { es: "amplitud del parcial n", zh: "第 n 分音的振幅" },
  "strike point, as a fraction of the string’s length": {
    es: "punto de golpe, como fracción de la longitud de la cuerda",
    zh: "击弦点，以弦长的比例表示",
  },
  "spectrum of the hammer’s force pulse at the partial’s frequency": {
    es: "espectro del pulso de fuerza del martillo en la frecuencia del parcial",
    zh: "琴槌力脉冲在该分音频率处的频谱",
  },
  "frequency of partial n": { es: "frecuencia del parcial n", zh: "第 n 分音的频率" },
  "fundamental frequency of the key": { es: "frecuencia fundamental de la tecla", zh: "该琴键的基频" },
  "inharmonicity: the stiffness of the steel": { es: "inarmonicidad: la rigidez del acero", zh: "非谐性：钢弦的刚性" },
  "frequency of the second string": { es: "frecuencia de la segunda cuerda", zh: "第二根弦的频率" },
  "frequency of the first string": { es: "frecuencia de la primera cuerda", zh: "第一根弦的频率" },
  "detune of the second string, in cents": { es: "desafinación de la segunda cuerda, en cents", zh: "第二根弦的失谐，单位音分" },
  "damper strength: the share of amplitude taken each period": {
    es: "fuerza del apagador: la parte de la amplitud que quita en cada periodo",
    zh: "制音力度：每个周期被去掉的振幅比例",
  },
  "local coupling: the strings on the same stretch of bridge": {
    es: "acoplamiento local: las cuerdas del mismo tramo de puente",
    zh: "局部耦合：同一段琴马上的琴弦",
  },
  "global coupling: every string through the soundboard": {
    es: "acoplamiento global: todas las cuerdas a través de la tabla armónica",
    zh: "全局耦合：所有琴弦经由音板相连",
  },
  "mobility of the soundboard at frequency f": { es: "movilidad de la tabla armónica en la frecuencia f", zh: "音板在频率 f 处的导纳" },
  "gain of mode k": { es: "ganancia del modo k", zh: "第 k 个模态的增益" },
  "frequency of mode k": { es: "frecuencia del modo k", zh: "第 k 个模态的频率" },
  "quality factor of mode k, π fₖ τₖ": { es: "factor de calidad del modo k, π fₖ τₖ", zh: "第 k 个模态的品质因数，π fₖ τₖ" },
  "level of the room’s tail at time t, dB": { es: "nivel de la cola de la sala en el instante t, dB", zh: "房间余音在时刻 t 的电平，dB" },
  "pre-delay: when the first reflections arrive": {
    es: "predelay: cuándo llegan las primeras reflexiones",
    zh: "预延迟：第一批反射到达的时刻",
  },
  "time for the tail to fall by 60 dB": { es: "tiempo que tarda la cola en caer 60 dB", zh: "余音衰减 60 dB 所需的时间" },

  // Chart titles and series labels (those without numbers in them).
  "Partials at the strike": { es: "Parciales en el golpe", zh: "击弦时的分音" },
  "Touch to hammer speed": { es: "Del toque a la velocidad del martillo", zh: "触键到琴槌速度" },
  "Hammer force over time": { es: "Fuerza del martillo en el tiempo", zh: "琴槌力随时间变化" },
  "Strike-point comb |sin(nπβ)|": { es: "Peine del punto de golpe |sin(nπβ)|", zh: "击弦点梳状响应 |sin(nπβ)|" },
  "How sharp each partial is (cents)": { es: "Cuánto sube cada parcial (cents)", zh: "各分音偏高多少（音分）" },
  "Each partial’s decay (calibrated)": { es: "La caída de cada parcial (calibrada)", zh: "各分音的衰减（已校准）" },
  "Room tail": { es: "Cola de la sala", zh: "房间余音" },
  prompt: { es: "rápida", zh: "快衰减" },
  slow: { es: "lenta", zh: "慢衰减" },
  bass: { es: "graves", zh: "低音" },
  treble: { es: "agudos", zh: "高音" },
};
