// The window's longest stall while the shell saves a large picture: the page answers
// desktop_snapshot calls back to back during the save, and the longest gap between two
// answers is how long the window could not answer. A floor of the same loop without a
// save is measured right before, in the same run.

// An expression for the test page; resolves with the figures in milliseconds.
export function saveStallProbe(pictureBytes) {
  return `(async () => {
    const invoke = (command, args) => __PET_SHELL__.core.invoke(command, args);
    const loop = async (until) => {
      const gaps = [];
      let last = performance.now();
      while (!until()) {
        await invoke("desktop_snapshot");
        const now = performance.now();
        gaps.push(now - last);
        last = now;
      }
      return gaps;
    };
    const longest = (gaps) => Math.max(0, ...gaps);
    const state = { name: "小黄鸭", mode: "idle", x: 1, y: 2, mood: 72, intimacy: 8,
      customPetImage: "data:image/png;base64," + "A".repeat(${pictureBytes}), savedAt: Date.now() };
    await loop(((end) => () => performance.now() > end)(performance.now() + 300));
    const floorStart = performance.now();
    const floor = await loop(((end) => () => performance.now() > end)(performance.now() + 600));
    let saved = false;
    const started = performance.now();
    const save = invoke("save_pet_state", { state }).then(() => { saved = true; return performance.now() - started; });
    const gaps = await loop(() => saved);
    const median = (values) => values.length ? [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] : 0;
    return { saveMs: await save, longestGapMs: longest(gaps), medianGapMs: median(gaps), answered: gaps.length,
      floorLongestGapMs: longest(floor), floorMs: started - floorStart };
  })()`;
}
