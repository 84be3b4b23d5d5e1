program greet;
uses greeter;
begin
  writeln(Greeting('kiln'));
end.
