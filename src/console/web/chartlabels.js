// Where the chart's time labels go: on round minutes, as many as fit without touching.
// Pure, so it can be checked apart from the page.

const kSteps = [1, 2, 5, 10, 15, 20, 30, 60];

function minuteOf(time) {
  const match = /^(\d{1,2}):(\d{2})$/.exec(String(time));
  return match ? Number(match[1]) * 60 + Number(match[2]) : null;
}

/// Labels for the samples' times as [{ text, x }] (x: the label's left edge), left to
/// right, none overlapping another or leaving [0, width]. A sample i is centred at
/// left + (offset + i + 0.5) * slot; measure(text) gives a text's width.
export function timeLabels(samples, { left, slot, offset, width, measure, gap = 8 }) {
  if (samples.length === 0) return [];
  const texts = samples.map((sample) => String(sample.time));
  const widest = Math.max(...texts.map(measure));
  const step = kSteps.find((minutes) => minutes * slot >= widest + gap) ?? null;
  let candidates = [];
  if (step !== null) {
    texts.forEach((text, i) => {
      const minute = minuteOf(text);
      if (minute !== null && minute % step === 0) candidates.push(i);
    });
  }
  // Too few samples for a round minute, or times that are not "hh:nn": the newest alone.
  if (candidates.length === 0) candidates = [texts.length - 1];
  const labels = [];
  let free = 0;
  for (const i of candidates) {
    const text = texts[i];
    const textWidth = measure(text);
    if (textWidth > width) continue;
    const centre = left + (offset + i + 0.5) * slot;
    const x = Math.max(0, Math.min(width - textWidth, centre - textWidth / 2));
    if (x < free) continue;
    labels.push({ text, x });
    free = x + textWidth + gap;
  }
  return labels;
}
