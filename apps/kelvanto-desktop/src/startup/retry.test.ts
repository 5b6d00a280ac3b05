import { describe, expect, it } from 'vitest';
import { restartThenWait } from './retry';

describe('restartThenWait', () => {
  it('starts waiting only once the restart has answered, failed or not', async () => {
    for (const outcome of ['resolve', 'reject'] as const) {
      const steps: string[] = [];
      let settle!: () => void;
      const restart = () =>
        new Promise<void>((resolve, reject) => {
          settle = () => {
            steps.push('restarted');
            if (outcome === 'resolve') resolve();
            else reject(new Error('restart failed'));
          };
        });
      const done = restartThenWait(restart, () => steps.push('waiting'));
      await Promise.resolve();
      expect(steps).toEqual([]);
      settle();
      await done;
      expect(steps).toEqual(['restarted', 'waiting']);
    }
  });

  it('outside the desktop starts waiting at once', async () => {
    const steps: string[] = [];
    await restartThenWait(null, () => steps.push('waiting'));
    expect(steps).toEqual(['waiting']);
  });
});
