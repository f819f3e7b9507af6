// The owner look-up's cost per debugging-port probe, from its driver (see
// tests/chatgpt/owner_lookup_bench_driver.cpp): on the machine as it is, and
// with a crowd of other processes of the user.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { startCrowd } from './crowd.mjs';
import { sleep } from './launch.mjs';

const execFileAsync = promisify(execFile);
const lookUps = 40;

async function lookUpCost(driver) {
  const { stdout } = await execFileAsync(driver, [String(lookUps)], { maxBuffer: 1 << 20 });
  return JSON.parse(stdout);
}

export async function measureOwnerLookUps(driver, crowdSize) {
  const plain = await lookUpCost(driver);
  const crowd = startCrowd(crowdSize);
  try {
    await sleep(2000);
    return { plain, crowded: await lookUpCost(driver) };
  } finally {
    crowd.stop();
  }
}
