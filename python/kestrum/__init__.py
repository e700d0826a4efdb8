"""Portfolio performance attribution for the Chinese securities markets."""
