// Raw deflate through the page engine's own decompressor, read as a stream
// so the output is counted as it comes and a bomb is stopped at the limit.
import { NOT_XLSX } from './limits.js';

// Input goes in small slices, only as fast as the output is read: one slice
// can expand about a thousandfold, so this bounds the overshoot past the limit.
const INPUT_SLICE_BYTES = 16 * 1024;

function slicedSource(data) {
  let at = 0;
  return new ReadableStream(
    {
      pull(controller) {
        if (at >= data.length) {
          controller.close();
          return;
        }
        controller.enqueue(data.subarray(at, at + INPUT_SLICE_BYTES));
        at += INPUT_SLICE_BYTES;
      },
    },
    { highWaterMark: 0 },
  );
}

/**
 * Inflates `data` (raw deflate) and hands each output chunk to `take`.
 * More than `limit` bytes of output fail with "not-xlsx", or with
 * `cutAtLimit` end there: the first `limit` bytes are taken and the answer
 * is true. Damaged data fail with the engine's own error.
 */
export async function inflateRaw(data, limit, take, { cutAtLimit = false } = {}) {
  const reader = slicedSource(data).pipeThrough(new DecompressionStream('deflate-raw')).getReader();
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return false;
      total += value.byteLength;
      if (total > limit) {
        if (!cutAtLimit) throw new Error(NOT_XLSX);
        take(value.subarray(0, value.byteLength - (total - limit)));
        reader.cancel().catch(() => {});
        return true;
      }
      take(value);
    }
  } catch (error) {
    reader.cancel().catch(() => {});
    throw error;
  }
}
