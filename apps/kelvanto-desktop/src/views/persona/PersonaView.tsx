// A persona's details.
import type { ViewProps } from '../../frame/viewTable';
import { PlaceholderView } from '../../ui/PlaceholderView';

export function PersonaView(_props: ViewProps) {
  return (
    <PlaceholderView
      icon="Bot"
      title="Persona"
      description="An assistant's tools, recommended connectors and default models."
    />
  );
}
