import { describe, expect, it } from 'vitest';
import { emptyStore } from '../../store/projects';
import { categoryOf, groupWorks, projectForKey, publicationState } from './works';

const artifact = (name: string, role = 'deliverable') => ({ name, path: `outputs/${name}`, role, modifiedAt: '' });

describe('works', () => {
  it.each([
    ['poster-spring-v1.png', 'posters'],
    ['scene-studio.jpg', 'scenes'],
    ['copy-launch.md', 'copy'],
    ['storyboard-morning.md', 'storyboards'],
    ['analysis-report-ref.md', 'analysis'],
    ['marketing-analysis.json', null],
    ['data.bin', null],
  ])('%s is in %s', (name, category) => expect(categoryOf(name)).toBe(category));

  it('groups versions of one work, newest first, and skips what is not delivered', () => {
    const works = groupWorks('s1', [artifact('poster-a-v1.png'), artifact('poster-a-v2.png'), artifact('copy.md'), artifact('notes.md', 'scratch')]);
    expect(works.map((w) => [w.title, w.category, w.versions.map((v) => v.name)])).toEqual([
      ['poster-a', 'posters', ['poster-a-v2.png', 'poster-a-v1.png']],
      ['copy', 'copy', ['copy.md']],
    ]);
  });

  it.each([
    [undefined, false, undefined, 'Awaiting adoption'],
    ['v2', false, undefined, 'Awaiting publication'],
    ['v2', true, undefined, 'Waiting for receipt'],
    ['v2', true, 'v1', 'Waiting for receipt'],
    ['v2', true, 'v2', 'Published'],
  ])('adopted %s, prepared %s, receipt for %s: %s', (adopted, prepared, receipt, state) => {
    expect(publicationState(adopted, prepared, receipt)).toBe(state);
  });

  it('keeps one project per marketing key unless a separate one is asked for', () => {
    let n = 0;
    const id = () => `id${++n}`;
    const first = projectForKey(emptyStore(), 'goals', 'Operating goals', false, id, 't');
    expect(first.projectId).toBe('marketing-id1');
    expect(first.store.projects[0]).toMatchObject({ id: 'marketing-id1', marketingKey: 'goals', name: 'Operating goals' });
    expect(projectForKey(first.store, 'goals', 'x', false, id, 't').projectId).toBe('marketing-id1');
    const separate = projectForKey(first.store, 'goals', 'x', true, id, 't');
    expect(separate.projectId).toBe('marketing-id2');
    expect(separate.store.projects).toHaveLength(2);
    expect(projectForKey(first.store, 'plans', 'Plans', false, id, 't').projectId).toBe('marketing-id3');
  });
});
