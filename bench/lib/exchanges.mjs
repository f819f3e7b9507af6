// The supervision's HTTP exchanges alone, at the waiting program's cadence,
// from their driver (see tests/chatgpt/exchanges_bench_driver.cpp): what the
// program cannot wait for less than.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const execFileAsync = promisify(execFile);

export async function measureExchanges(driver, seconds) {
  const { stdout } = await execFileAsync(driver, [String(seconds)], { maxBuffer: 1 << 20 });
  return JSON.parse(stdout).cpuPercent;
}
