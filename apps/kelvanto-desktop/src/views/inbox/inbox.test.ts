import { describe, expect, it } from 'vitest';
import { formatRoute, parseItems, parseRouteTarget, parseRouting } from './inboxApi';

describe('parseRouteTarget', () => {
  it.each([
    ['#newsroom', { channel: 'slack', target: '#newsroom' }],
    ['slack:#newsroom', { channel: 'slack', target: '#newsroom' }],
    ['Telegram: 12345 ', { channel: 'telegram', target: '12345' }],
    ['dingtalk:group-7', { channel: 'dingtalk', target: 'group-7' }],
    [':oops', { channel: 'slack', target: ':oops' }],
    ['slack:', { channel: 'slack', target: 'slack:' }],
    ['  ', { channel: null, target: '' }],
  ])('%j', (typed, want) => expect(parseRouteTarget(typed)).toEqual(want));

  it('round trips a stored route', () => expect(parseRouteTarget(formatRoute({ channel: 'telegram', target: '42' }))).toEqual({ channel: 'telegram', target: '42' }));
});

describe('answers', () => {
  it.each([[{ items: 'nope' }], [{}], [null], [{ items: [{ title: 'no id' }] }]])('reads %j as no items', (body) => expect(parseItems(body)).toEqual([]));

  it('finds the default binding only', () => {
    expect(parseRouting({ bindings: [{ name: 'ops', channel: 'slack', target: '#ops' }, { name: 'default', channel: 'telegram', target: '9' }] })).toEqual({ channel: 'telegram', target: '9' });
    expect(parseRouting({ bindings: [{ name: 'default', channel: null, target: '' }] })).toBeNull();
  });
});
