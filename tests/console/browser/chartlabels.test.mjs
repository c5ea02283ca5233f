// Placement of the console chart's time labels, apart from the browser: labels never overlap
// or leave the canvas, whatever the width and however many samples there are.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { timeLabels } from '../../../src/console/web/chartlabels.js';

const kSlots = 60;
// About what an 11 px font gives for "hh:nn".
const measure = (text) => 6.2 * String(text).length;

function minutes(count, from = '12:00') {
  const [h, m] = from.split(':').map(Number);
  return Array.from({ length: count }, (_, i) => {
    const t = (h * 60 + m + i) % 1440;
    return { time: `${String(Math.floor(t / 60)).padStart(2, '0')}:${String(t % 60).padStart(2, '0')}` };
  });
}

function place(samples, width) {
  const left = 34, right = width - 34;
  const slot = (right - left) / kSlots;
  return { labels: timeLabels(samples, { left, slot, offset: kSlots - samples.length, width, measure }), left, slot };
}

test('labels neither overlap nor leave the canvas', () => {
  const cases = [
    { samples: minutes(1), width: 688, why: 'one sample: its label alone' },
    { samples: minutes(2), width: 688, why: 'two samples side by side, where the first and last labels used to print on each other' },
    { samples: minutes(7, '09:58'), width: 688, why: 'a few samples across a round minute' },
    { samples: minutes(60), width: 688, why: 'a full hour on the wide page' },
    { samples: minutes(60, '23:31'), width: 688, why: 'a full hour over midnight' },
    { samples: minutes(60), width: 358, why: 'a full hour at phone width' },
    { samples: minutes(60), width: 120, why: 'a canvas hardly wider than two labels' },
    { samples: minutes(3).map((s, i) => ({ time: i === 1 ? 'garbage text' : s.time })), width: 688, why: 'a time that is not hh:nn' },
  ];
  for (const { samples, width, why } of cases) {
    const { labels } = place(samples, width);
    assert.ok(labels.length >= 1, `${why}: at least one label`);
    labels.forEach((label, i) => {
      assert.ok(label.x >= 0 && label.x + measure(label.text) <= width, `${why}: ${label.text} inside the canvas`);
      if (i > 0) {
        const before = labels[i - 1];
        assert.ok(before.x + measure(before.text) < label.x, `${why}: ${before.text} and ${label.text} apart`);
      }
      assert.ok(samples.some((s) => s.time === label.text), `${why}: ${label.text} is a sample's time`);
    });
  }
});

test('a full hour is labelled on round minutes under their samples, several of them', () => {
  const samples = minutes(60, '10:07');
  const { labels, left, slot } = place(samples, 688);
  assert.ok(labels.length >= 4, `only ${labels.length} labels on a wide chart`);
  for (const label of labels) {
    assert.equal(Number(label.text.slice(3)) % 5, 0, label.text);
    const i = samples.findIndex((s) => s.time === label.text);
    const centre = left + (i + 0.5) * slot;
    assert.ok(Math.abs(label.x + measure(label.text) / 2 - centre) < 0.01, `${label.text} centred on its sample`);
  }
});

test('no samples, no labels', () => {
  assert.deepEqual(place([], 688).labels, []);
});
